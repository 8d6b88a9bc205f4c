#include "Traffic.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <stdexcept>

namespace tsp::bench {
namespace {

constexpr std::size_t kMinimumFrame = 60;  // Ethernet pads shorter frames
constexpr std::size_t kFragmentPayload = 1480;
constexpr std::size_t kMaxConcurrentTrains = 4;

struct Flow {
    Ipv4Fields ip = BenchIpv4();
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;
    std::uint32_t sequence = 0;
    std::uint8_t mac = 0;
};

struct Train {
    std::vector<Bytes> fragments;  // in sending order
    std::size_t next = 0;
    std::uint8_t mac = 0;
    bool repeat = false;
};

Bytes Frame(std::uint8_t mac, std::span<const std::uint8_t> datagram)
{
    const std::uint8_t ethernet[] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x01, mac, 0x08, 0x00};
    Bytes frame(sizeof ethernet + datagram.size());
    std::copy(std::begin(ethernet), std::end(ethernet), frame.begin());
    std::copy(datagram.begin(), datagram.end(), frame.begin() + sizeof ethernet);
    if (frame.size() < kMinimumFrame) {
        frame.resize(kMinimumFrame, 0);
    }
    return frame;
}

std::vector<Flow> MakeFlows(Random &random, std::size_t count)
{
    std::vector<Flow> flows(count);
    for (std::size_t i = 0; i < count; ++i) {
        Flow &f = flows[i];
        const bool tcp = random.Chance(0.7);
        f.ip.protocol = tcp ? kProtocolTcp : kProtocolUdp;
        f.ip.source = 0x0A000000u | static_cast<std::uint32_t>(random.Below(1u << 24));
        f.ip.destination = (random.Chance(0.5) ? 0xAC100000u : 0xC0A80000u) |
                           static_cast<std::uint32_t>(random.Below(1u << 16));
        f.ip.identification = static_cast<std::uint16_t>(random.Below(65536));
        f.ip.ttl = random.Chance(0.5) ? 64 : 128;
        f.ip.dontFragment = tcp;
        f.sourcePort = static_cast<std::uint16_t>(random.Between(1024, 65535));
        f.destinationPort = tcp ? (random.Chance(0.5) ? 443 : 80) : (random.Chance(0.5) ? 53 : 2049);
        f.sequence = static_cast<std::uint32_t>(random.Next());
        f.mac = static_cast<std::uint8_t>(i);
    }
    return flows;
}

std::uint16_t TakeIdentification(Ipv4Fields &ip)
{
    // 0 is never recorded by the duplicate check; real stacks seldom send it.
    if (++ip.identification == 0) {
        ++ip.identification;
    }
    return ip.identification;
}

std::size_t TransportPayloadLength(Random &random, bool tcp, bool small)
{
    if (small) {
        if (tcp) {
            return random.Chance(0.55) ? 0 : random.Between(1, 64);
        }
        return random.Between(20, 128);
    }
    if (tcp) {
        const double u = random.Unit();
        if (u < 0.55) {
            return 0;  // bare acknowledgements
        }
        return u < 0.85 ? random.Between(1, 536) : 1460;
    }
    return random.Chance(0.5) ? random.Between(20, 200) : random.Between(201, 1472);
}

Bytes UnfragmentedDatagram(Random &random, Flow &flow, bool small)
{
    Ipv4Fields ip = flow.ip;
    ip.identification = TakeIdentification(flow.ip);
    const bool tcp = ip.protocol == kProtocolTcp;
    const Bytes data = PatternBytes(TransportPayloadLength(random, tcp, small), static_cast<std::uint32_t>(random.Next()));
    const Bytes transport = tcp ? MakeTcp(ip, flow.sourcePort, flow.destinationPort, flow.sequence, data)
                                : MakeUdp(ip, flow.sourcePort, flow.destinationPort, data);
    flow.sequence += static_cast<std::uint32_t>(data.size());
    return MakeIpv4(ip, transport);
}

std::size_t FragmentCount(Random &random)
{
    const double u = random.Unit();
    if (u < 0.6) {
        return 2;
    }
    return u < 0.75 ? random.Between(3, 4) : random.Between(5, 45);
}

// A fragmented UDP datagram of fragmentCount pieces, in its sending order.
Train MakeTrain(Random &random, Flow &flow, std::size_t fragmentCount)
{
    // Every piece but the last is full; 45 pieces of 1480 bytes would
    // exceed the largest datagram, so those use smaller pieces.
    const std::size_t piece = fragmentCount <= 44 ? kFragmentPayload : 1448;
    const std::size_t low = (fragmentCount - 1) * piece + 8;
    const std::size_t high = std::min(fragmentCount * piece, std::size_t{65000});
    const std::size_t udpLength = random.Between(low, high);

    Ipv4Fields ip = flow.ip;
    ip.protocol = kProtocolUdp;
    ip.dontFragment = false;
    ip.identification = TakeIdentification(flow.ip);
    const Bytes data = PatternBytes(udpLength - 8, static_cast<std::uint32_t>(random.Next()));
    const Bytes udp = MakeUdp(ip, flow.sourcePort, 2049, data);

    Train train;
    train.fragments = Fragment(ip, udp, piece);
    train.mac = flow.mac;
    const double order = random.Unit();
    if (order < 0.10) {
        std::reverse(train.fragments.begin(), train.fragments.end());
    } else if (order < 0.15) {
        for (std::size_t i = train.fragments.size() - 1; i > 0; --i) {
            std::swap(train.fragments[i], train.fragments[random.Below(i + 1)]);
        }
    }
    return train;
}

} // namespace

MixSummary GenerateMix(const MixOptions &opts,
                       const std::function<void(std::uint64_t, std::span<const std::uint8_t>)> &emit)
{
    if (opts.flows == 0) {
        throw std::invalid_argument("a mix needs at least one flow");
    }
    Random random(opts.seed);
    std::vector<Flow> flows = MakeFlows(random, opts.flows);
    std::vector<Train> trains;
    // Copies waiting to be sent again: (packet index to send at, frame).
    std::deque<std::pair<std::size_t, Bytes>> copies;
    MixSummary summary;
    std::uint64_t now = 1'700'000'000ull * 1'000'000ull;
    const double fragmentShare = opts.smallFrames ? opts.fragmentShare / 5 : opts.fragmentShare;

    auto send = [&](std::span<const std::uint8_t> frame) {
        now += random.Between(2, 20);
        emit(now, frame);
        ++summary.packets;
        summary.bytes += frame.size();
    };

    while (summary.packets < opts.packets) {
        if (!copies.empty() && copies.front().first <= summary.packets) {
            send(copies.front().second);
            copies.pop_front();
            ++summary.duplicates;
            continue;
        }
        if (random.Chance(fragmentShare)) {
            if (trains.empty() || (trains.size() < kMaxConcurrentTrains && random.Chance(0.2))) {
                trains.push_back(MakeTrain(random, flows[random.Below(flows.size())], FragmentCount(random)));
                ++summary.fragmentedDatagrams;
            }
            const std::size_t pick = random.Below(trains.size());
            Train &train = trains[pick];
            send(Frame(train.mac, train.fragments[train.next++]));
            ++summary.fragments;
            if (train.next == train.fragments.size()) {
                const bool sendAgain = !train.repeat && random.Chance(opts.datagramRepeatShare);
                Train done = std::move(train);
                trains.erase(trains.begin() + static_cast<std::ptrdiff_t>(pick));
                if (sendAgain) {
                    done.next = 0;
                    done.repeat = true;
                    trains.push_back(std::move(done));
                    ++summary.fragmentedDatagrams;
                    ++summary.repeatedDatagrams;
                }
            }
            continue;
        }
        Flow &flow = flows[random.Below(flows.size())];
        const Bytes frame = Frame(flow.mac, UnfragmentedDatagram(random, flow, opts.smallFrames));
        send(frame);
        ++summary.unfragmented;
        if (random.Chance(opts.duplicateShare)) {
            copies.emplace_back(summary.packets + random.Between(0, 4), frame);
        }
    }
    return summary;
}

std::size_t FragmentedPayloadLength(std::size_t fragments) { return fragments == 2 ? 2000 : 65000; }

std::vector<std::vector<Bytes>> FragmentedDatagrams(std::size_t count, std::size_t fragments,
                                                    std::uint64_t seed)
{
    if (fragments != 2 && fragments != 45) {
        throw std::invalid_argument("fragment sequences come with 2 or 45 fragments");
    }
    const std::size_t piece = fragments == 2 ? kFragmentPayload : 1448;
    const std::size_t payload = FragmentedPayloadLength(fragments);
    Random random(seed);
    std::vector<std::vector<Bytes>> datagrams;
    for (std::size_t i = 0; i < count; ++i) {
        Ipv4Fields ip = BenchIpv4();
        ip.protocol = kProtocolUdp;
        ip.source = 0x0A000000u | static_cast<std::uint32_t>(random.Below(1u << 24));
        ip.destination = 0xC0A80000u | static_cast<std::uint32_t>(random.Below(1u << 16));
        ip.identification = static_cast<std::uint16_t>(1 + random.Below(65535));
        const Bytes data = PatternBytes(payload - 8, static_cast<std::uint32_t>(random.Next()));
        datagrams.push_back(Fragment(ip, MakeUdp(ip, 4000, 2049, data), piece));
    }
    return datagrams;
}

} // namespace tsp::bench
