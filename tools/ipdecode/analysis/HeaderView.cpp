#include "HeaderView.h"

#include <algorithm>

#include "WholeDatagramHeader.h"

namespace tsp::ipdecode {

std::uint32_t HeaderView::PayloadPresent() const
{
    const std::uint32_t headerLength = HeaderLength();
    if (fields.totalLength < headerLength || available <= headerLength) {
        return 0;
    }
    return std::min<std::uint32_t>(fields.totalLength - headerLength, available - headerLength);
}

std::uint16_t HeaderView::ComputedChecksum() const { return ComputeHeaderChecksum(headerBytes); }

HeaderView ReadHeaderView(const std::uint8_t *data, std::size_t available)
{
    HeaderView view;
    const BigEndianReader in(data, available);
    view.fields = ReadIpv4Header(in);
    view.available = static_cast<std::uint32_t>(std::min<std::size_t>(available, UINT32_MAX));
    view.hasTotalLength = in.Has(2, 2);
    view.hasIdentification = in.Has(4, 2);
    view.hasFlags = in.Has(6, 2);
    view.hasProtocol = in.Has(9, 1);
    view.hasChecksum = in.Has(10, 2);
    view.hasAddresses = in.Has(12, 8);

    const std::size_t declared = view.fields.HeaderLength();
    const std::size_t present = std::min(declared, available);
    view.headerBytes = std::span<const std::uint8_t>(data, present);
    if (present > kIpv4MinimumHeaderLength) {
        view.options = view.headerBytes.subspan(kIpv4MinimumHeaderLength);
    }
    view.wholeHeader = declared >= kIpv4MinimumHeaderLength && declared <= available;
    return view;
}

std::uint16_t ComputeHeaderChecksum(std::span<const std::uint8_t> header)
{
    // The sum of every word but the checksum field itself (bytes 10-11).
    const std::size_t field = std::min<std::size_t>(10, header.size());
    const std::uint16_t before = OnesComplementSum(header.first(field));
    const std::size_t after = std::min<std::size_t>(12, header.size());
    return static_cast<std::uint16_t>(~OnesComplementSum(header.subspan(after), before) & 0xFFFF);
}

} // namespace tsp::ipdecode
