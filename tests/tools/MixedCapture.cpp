#include "MixedCapture.h"

#include <algorithm>
#include <random>
#include <span>
#include <utility>

#include "DatagramBuilder.h"
#include "LinkLayer.h"

namespace tsp::test {

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace dg = tsp::datagrams;

constexpr std::size_t kFlows = 400;
constexpr std::size_t kUdpHeader = 8;
constexpr std::size_t kTcpHeader = 20;
constexpr std::size_t kLargestIpv4 = 65535;
// A frame that would end this close to a mark waits for the one set there.
constexpr std::uint64_t kMarkRoom = 200;
constexpr unsigned kMarkKinds = 6;
constexpr std::uint32_t kFirstSecond = 1700000000;

// The same numbers from a seed with every standard library: the standard
// distributions differ between them, the engine does not.
class Random {
public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}
    std::uint64_t Between(std::uint64_t low, std::uint64_t high) { return low + engine_() % (high - low + 1); }
    bool PerMille(unsigned chance) { return engine_() % 1000 < chance; }
    void Fill(std::span<std::uint8_t> bytes)
    {
        for (std::uint8_t &byte : bytes) {
            byte = static_cast<std::uint8_t>(engine_());
        }
    }

private:
    std::mt19937_64 engine_;
};

struct Flow {
    std::uint8_t protocol = dg::kProtocolUdp;
    std::uint32_t source = 0;
    std::uint32_t destination = 0;
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;
    std::uint16_t identification = 0;
    std::uint32_t sequence = 0;
};

class Generator {
public:
    explicit Generator(const MixedCaptureRecipe &recipe) : recipe_(recipe), random_(recipe.seed)
    {
        const std::uint8_t protocols[] = {dg::kProtocolUdp, dg::kProtocolUdp, dg::kProtocolTcp, dg::kProtocolIcmp};
        for (std::size_t i = 0; i < kFlows; ++i) {
            Flow flow;
            flow.protocol = protocols[random_.Between(0, 3)];
            flow.source = 0x0A000000u | static_cast<std::uint32_t>(random_.Between(1, 0xFFFFFE));
            flow.destination = 0xAC100000u | static_cast<std::uint32_t>(random_.Between(1, 0xFFFE));
            flow.sourcePort = static_cast<std::uint16_t>(random_.Between(1024, 65535));
            flow.destinationPort = static_cast<std::uint16_t>(random_.Between(1, 1023));
            flow.identification = static_cast<std::uint16_t>(random_.Between(0, 65535));
            flows_.push_back(flow);
            if (flow.protocol == dg::kProtocolUdp) {
                udpFlows_.push_back(i);
            }
        }
    }

    MixedCapture Make()
    {
        std::vector<Item> items = Scheduled();
        std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.key < b.key; });
        MixedCapture capture;
        capture.snapLength = recipe_.snapLength;
        capture.linkType = recipe_.linkType;
        capture.reassemblable = reassemblable_;
        // Frames set at the marks are up to a few KB long.
        const bool marks = recipe_.snapLength >= 65535;
        std::uint64_t mark = 1;
        for (Item &item : items) {
            const std::uint64_t size = kPcapRecordHeaderLength + item.record.bytes.size();
            while (marks && !item.large && offset_ + size + kMarkRoom > MixedCaptureMark(mark)) {
                Place(capture, AtMark(static_cast<unsigned>(mark % kMarkKinds), MixedCaptureMark(mark) - offset_), false);
                ++mark;
            }
            Place(capture, std::move(item.record), item.duplicate);
            // Marks inside a large frame are left to its own false chain.
            while (MixedCaptureMark(mark) < offset_ + kMarkRoom) {
                ++mark;
            }
        }
        return capture;
    }

private:
    struct Item {
        std::uint64_t key = 0;  // the place in the file, in quarters of a step
        MixedRecord record;
        bool duplicate = false;
        bool large = false;
    };

    std::size_t LinkLength() const
    {
        switch (recipe_.linkType) {
        case capture::kLinkEthernet: return 14;
        case capture::kLinkNull:
        case capture::kLinkLoop: return 4;
        default: return 0;  // raw IP
        }
    }

    Bytes LinkHeader(bool ipv4)
    {
        // Not IPv4: IPv6 or ARP.
        const bool arp = !ipv4 && random_.PerMille(500);
        switch (recipe_.linkType) {
        case capture::kLinkEthernet:
            return {0x02, 0, 0, 0, 0, 1, 0x02, 0, 0, 0, 0, 2, static_cast<std::uint8_t>(ipv4 ? 0x08 : arp ? 0x08 : 0x86),
                    static_cast<std::uint8_t>(ipv4 ? 0x00 : arp ? 0x06 : 0xDD)};
        // BSD loopback: the family, 2 for IPv4 and 24 for IPv6, in the
        // writer's byte order or in network byte order.
        case capture::kLinkNull: return {static_cast<std::uint8_t>(ipv4 ? 2 : 24), 0, 0, 0};
        case capture::kLinkLoop: return {0, 0, 0, static_cast<std::uint8_t>(ipv4 ? 2 : 24)};
        default: return {};
        }
    }

    Flow &AnyFlow() { return flows_[random_.Between(0, kFlows - 1)]; }
    Flow &UdpFlow() { return flows_[udpFlows_[random_.Between(0, udpFlows_.size() - 1)]]; }

    dg::Ipv4Fields Header(Flow &flow)
    {
        dg::Ipv4Fields ip;
        ip.protocol = flow.protocol;
        ip.source = flow.source;
        ip.destination = flow.destination;
        ip.identification = flow.identification++;
        return ip;
    }

    Bytes Filled(std::size_t count)
    {
        Bytes bytes(count);
        random_.Fill(bytes);
        return bytes;
    }

    // Exactly frameLength bytes (at least the link header and 20): an
    // IPv4 datagram of the flow, and what does not fit in the largest
    // datagram as a trailer after it.
    Bytes Ipv4Frame(Flow &flow, std::size_t frameLength)
    {
        Bytes frame = LinkHeader(true);
        const std::size_t ipLength = std::min(frameLength - frame.size(), kLargestIpv4);
        const dg::Ipv4Fields ip = Header(flow);
        const Bytes payload = Filled(ipLength - dg::kIpv4HeaderLength);
        Bytes transport;
        if (flow.protocol == dg::kProtocolUdp && payload.size() >= kUdpHeader) {
            transport = dg::MakeUdp(ip, flow.sourcePort, flow.destinationPort,
                                    std::span(payload).first(payload.size() - kUdpHeader));
        } else if (flow.protocol == dg::kProtocolTcp && payload.size() >= kTcpHeader) {
            transport = dg::MakeTcp(ip, flow.sourcePort, flow.destinationPort, flow.sequence,
                                    std::span(payload).first(payload.size() - kTcpHeader));
            flow.sequence += static_cast<std::uint32_t>(payload.size() - kTcpHeader);
        } else if (flow.protocol == dg::kProtocolIcmp && payload.size() >= 8) {
            // An echo request whose checksum verifies.
            transport = payload;
            transport[0] = 8;
            transport[1] = 0;
            transport[2] = 0;
            transport[3] = 0;
            const std::uint16_t checksum = dg::InternetChecksum(transport);
            transport[2] = static_cast<std::uint8_t>(checksum >> 8);
            transport[3] = static_cast<std::uint8_t>(checksum);
        } else {
            transport = payload;  // a transport header cut short
        }
        dg::AppendIpv4(frame, ip, transport);
        const Bytes trailer = Filled(frameLength - frame.size());
        frame.insert(frame.end(), trailer.begin(), trailer.end());
        return frame;
    }

    Bytes OtherFrame(std::size_t frameLength)
    {
        Bytes frame = LinkHeader(false);
        const Bytes rest = Filled(frameLength - frame.size());
        frame.insert(frame.end(), rest.begin(), rest.end());
        if (LinkLength() == 0 && !frame.empty()) {
            frame[0] = 0x60;  // raw IPv6
        }
        return frame;
    }

    static MixedRecord Record(Bytes bytes, std::uint32_t wireLength = 0)
    {
        MixedRecord record;
        record.header.capturedLength = static_cast<std::uint32_t>(bytes.size());
        record.header.wireLength = wireLength != 0 ? wireLength : record.header.capturedLength;
        record.bytes = std::move(bytes);
        return record;
    }

    // False record headers from frame offset from on, each followed by as
    // many bytes as it claims; either the last one ends exactly at to, so
    // that the chain runs on into the real records after the frame, or
    // the last one claims more than is left before to.
    void Chain(MixedRecord &record, std::size_t from, std::size_t to, bool endsAtTo)
    {
        std::size_t at = from;
        while (to - at >= kPcapRecordHeaderLength) {
            const std::size_t room = to - at - kPcapRecordHeaderLength;
            std::size_t length = random_.Between(0, std::min<std::size_t>(room, 1500));
            if (endsAtTo && room - length < kPcapRecordHeaderLength) {
                length = room;
            }
            PcapRecordHeader header;
            header.micros = static_cast<std::uint32_t>(random_.Between(0, 999999));
            header.capturedLength = static_cast<std::uint32_t>(length);
            header.wireLength = header.capturedLength +
                                (random_.PerMille(300) ? static_cast<std::uint32_t>(random_.Between(1, 400)) : 0);
            record.falseHeaders.push_back({at, header});
            at += kPcapRecordHeaderLength + length;
        }
        if (!endsAtTo && !record.falseHeaders.empty()) {
            PcapRecordHeader &last = record.falseHeaders.back().header;
            last.capturedLength = static_cast<std::uint32_t>(to - record.falseHeaders.back().at -
                                                             kPcapRecordHeaderLength + random_.Between(1, 64));
            last.wireLength = std::max(last.wireLength, last.capturedLength);
        }
    }

    // A UDP frame of frameLength bytes with a false chain from frame
    // offset from to its end.
    MixedRecord FalseChainFrame(std::size_t frameLength, std::size_t from, bool endsAtFrameEnd)
    {
        MixedRecord record = Record(Ipv4Frame(UdpFlow(), frameLength));
        // The false headers are written over the payload: no checksum for
        // them to break.
        record.bytes[LinkLength() + dg::kIpv4HeaderLength + 6] = 0;
        record.bytes[LinkLength() + dg::kIpv4HeaderLength + 7] = 0;
        Chain(record, from, frameLength, endsAtFrameEnd);
        return record;
    }

    std::size_t PayloadStart() const { return LinkLength() + dg::kIpv4HeaderLength + kUdpHeader; }

    // The frame set before a mark room bytes ahead of where it starts.
    MixedRecord AtMark(unsigned kind, std::uint64_t room)
    {
        // Where the mark falls in the frame's bytes.
        const std::size_t mark = room - kPcapRecordHeaderLength;
        switch (kind) {
        case 0: return Record(Ipv4Frame(UdpFlow(), mark));  // the next record starts at the mark
        case 1: return Record(Ipv4Frame(UdpFlow(), mark - random_.Between(1, 15)));  // its header across it
        case 2: {
            const std::size_t before = random_.Between(1, std::min<std::size_t>(120, mark - PayloadStart()));
            return FalseChainFrame(mark + random_.Between(50, 600), mark - before, true);
        }
        case 3: return FalseChainFrame(mark + random_.Between(100, 600), mark, true);
        case 4: return FalseChainFrame(mark + random_.Between(100, 600), mark, false);
        default: return Record(Ipv4Frame(AnyFlow(), mark + random_.Between(1, 800)));  // plain bytes
        }
    }

    // A datagram whose fragments are spread over the next thousands of
    // frames, in order, reversed or shuffled, some sent twice, and now
    // and then one of them lost.
    void Fragmented(std::uint64_t step, std::vector<Item> &items, std::size_t &bytes)
    {
        Flow &flow = UdpFlow();
        const dg::Ipv4Fields ip = Header(flow);
        const Bytes payload = Filled(random_.Between(1200, 9000));
        const Bytes udp = dg::MakeUdp(ip, flow.sourcePort, flow.destinationPort, payload);
        const std::vector<Bytes> fragments = dg::Fragment(ip, udp, random_.Between(32, 185) * 8);
        std::vector<std::size_t> order(fragments.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        const std::uint64_t arrangement = random_.Between(0, 9);
        if (arrangement == 7) {
            std::reverse(order.begin(), order.end());
        } else if (arrangement > 7) {
            for (std::size_t i = order.size() - 1; i > 0; --i) {
                std::swap(order[i], order[random_.Between(0, i)]);
            }
        }
        if (random_.PerMille(60)) {
            order.erase(order.begin() + static_cast<std::ptrdiff_t>(random_.Between(0, order.size() - 1)));
        } else {
            ++reassemblable_;
        }
        std::uint64_t at = step;
        for (const std::size_t index : order) {
            at += random_.Between(20, 1500);
            Bytes frame = LinkHeader(true);
            frame.insert(frame.end(), fragments[index].begin(), fragments[index].end());
            bytes += kPcapRecordHeaderLength + frame.size();
            const bool twice = random_.PerMille(20);
            items.push_back({at * 4 + 1, Record(frame), false, false});
            if (twice) {
                bytes += kPcapRecordHeaderLength + frame.size();
                items.push_back({at * 4 + 3, Record(std::move(frame)), true, false});
            }
        }
    }

    // Every frame but those set at the marks, each with its place.
    std::vector<Item> Scheduled()
    {
        const std::size_t link = LinkLength();
        const std::size_t smallest = link + dg::kIpv4HeaderLength;
        std::vector<Item> items;
        std::size_t bytes = kPcapFileHeaderLength;
        for (std::uint64_t step = 0; bytes < recipe_.fileBytes; ++step) {
            Item item{step * 4, {}, false, false};
            const std::uint64_t kind = random_.Between(0, 999);
            if (kind < 15) {
                item.record = Record({}, static_cast<std::uint32_t>(random_.Between(0, 1514)));
            } else if (kind < 30) {
                // Cut inside its link header, or inside a raw IPv4 header.
                Bytes frame = Filled(random_.Between(1, link > 0 ? link - 1 : 19));
                if (link == 0) {
                    frame[0] = 0x45;
                }
                item.record = Record(frame, static_cast<std::uint32_t>(random_.Between(frame.size(), 1514)));
            } else if (kind < 70) {
                item.record = Record(OtherFrame(random_.Between(link + 1, 1600)));
            } else if (kind < 100) {
                const Bytes whole = Ipv4Frame(AnyFlow(), random_.Between(smallest, 1600));
                const std::size_t kept = random_.Between(0, whole.size() - 1);
                item.record = Record(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(kept)),
                                     static_cast<std::uint32_t>(whole.size()));
            } else if (kind < 180) {
                const std::size_t length = random_.Between(PayloadStart() + 40, 1600);
                item.record = FalseChainFrame(length, random_.Between(PayloadStart(), length - 20), random_.PerMille(500));
            } else if (kind < 183 && recipe_.snapLength >= 70000) {
                // Half of them longer than the largest datagram.
                const std::size_t length =
                    random_.PerMille(500) ? random_.Between(kLargestIpv4 + 1, 70000) : random_.Between(20000, kLargestIpv4);
                item.record = FalseChainFrame(length, PayloadStart(), true);
                item.large = true;
            } else if (kind < 283) {
                Fragmented(step, items, bytes);
                continue;
            } else if (kind < 330 && recipe_.snapLength < 1600) {
                item.record = Record(Ipv4Frame(AnyFlow(), std::max<std::size_t>(recipe_.snapLength, smallest)));
            } else {
                item.record = Record(Ipv4Frame(AnyFlow(), random_.Between(smallest, 1600)));
            }
            bytes += kPcapRecordHeaderLength + item.record.bytes.size();
            if (random_.PerMille(30)) {
                bytes += kPcapRecordHeaderLength + item.record.bytes.size();
                items.push_back({step * 4 + 3, item.record, true, false});
            }
            items.push_back(std::move(item));
        }
        return items;
    }

    // The record next in the file: its time, cut to the snap length.
    void Place(MixedCapture &capture, MixedRecord record, bool duplicate)
    {
        // A copy follows its original within the duplicate window.
        micros_ += duplicate ? random_.Between(1, 30) : random_.Between(1, 400);
        record.header.seconds = kFirstSecond + static_cast<std::uint32_t>(micros_ / 1000000);
        record.header.micros = static_cast<std::uint32_t>(micros_ % 1000000);
        for (FalseRecordHeader &fake : record.falseHeaders) {
            fake.header.seconds = record.header.seconds;
        }
        if (record.bytes.size() > recipe_.snapLength) {
            record.header.wireLength = std::max<std::uint32_t>(record.header.wireLength,
                                                               static_cast<std::uint32_t>(record.bytes.size()));
            record.bytes.resize(recipe_.snapLength);
            std::erase_if(record.falseHeaders, [&](const FalseRecordHeader &fake) {
                return fake.at + kPcapRecordHeaderLength > record.bytes.size();
            });
        }
        record.header.capturedLength = static_cast<std::uint32_t>(record.bytes.size());
        offset_ += kPcapRecordHeaderLength + record.bytes.size();
        capture.records.push_back(std::move(record));
    }

    MixedCaptureRecipe recipe_;
    Random random_;
    std::vector<Flow> flows_;
    std::vector<std::size_t> udpFlows_;
    std::size_t reassemblable_ = 0;
    std::uint64_t offset_ = kPcapFileHeaderLength;
    std::uint64_t micros_ = 0;
};

} // namespace

std::vector<std::uint8_t> MixedCapture::File(bool bigEndian) const
{
    std::vector<std::uint8_t> file;
    AppendPcapFileHeader(file, bigEndian, snapLength, linkType);
    for (const MixedRecord &record : records) {
        AppendPcapRecordHeader(file, bigEndian, record.header);
        const std::size_t at = file.size();
        file.insert(file.end(), record.bytes.begin(), record.bytes.end());
        for (const FalseRecordHeader &fake : record.falseHeaders) {
            PutPcapRecordHeader(file, at + fake.at, bigEndian, fake.header);
        }
    }
    return file;
}

std::vector<std::uint64_t> MixedCapture::RecordOffsets() const
{
    std::vector<std::uint64_t> offsets;
    std::uint64_t at = kPcapFileHeaderLength;
    for (const MixedRecord &record : records) {
        offsets.push_back(at);
        at += kPcapRecordHeaderLength + record.bytes.size();
    }
    return offsets;
}

std::uint64_t MixedCaptureMark(std::uint64_t index)
{
    // Each kind of frame in turn, and each at both places in turn.
    return index * 64 * 1024 + ((index / kMarkKinds) % 2 == 1 ? kPcapFileHeaderLength : 0);
}

MixedCapture MakeMixedCapture(const MixedCaptureRecipe &recipe) { return Generator(recipe).Make(); }

} // namespace tsp::test
