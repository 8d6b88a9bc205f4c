// The decoder's XML description: through the export and on test records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DecoderDescription.h"
#include "LoadedModule.h"

namespace tsp::test {
namespace {

// Checks the decoder's XML description and the buffer contract by which a caller fetches it. The
// fixture goes through the module's export and compares with this exact text; the record tests
// build documents directly from chosen fields. A size query reports the length with the
// terminator, while a call that fills a buffer reports it without.
const std::string kDocument =
    "<?xml version=\"1.0\"?>\n"
    "<Tessal:ProtocolDecoder Name=\"IP\" Family=\"RFC\" Version=\"1.0\" Vendor=\"Tessal Ltd.\">\n"
    "</Tessal:ProtocolDecoder>\n";

class XmlConfig : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(module.Open(ModulePath())) << module.Error(); }
    tsl::local::ModuleLoader module;
};

TEST_F(XmlConfig, SizeQueryGivesLengthPlusOne)
{
    // The tests below use bare numbers derived from this size, such as 132 for text plus
    // terminator, so a changed document shows up here.
    ASSERT_EQ(kDocument.size(), 131u);
    std::int32_t length = -5;
    EXPECT_EQ(module.GetXMLConfig(nullptr, 0, &length), S_OK);
    EXPECT_EQ(length, 132);
    char untouched[4] = {'a', 'b', 'c', 'd'};
    length = -5;
    // A size of zero makes this a query even with a real buffer, which must stay untouched.
    EXPECT_EQ(module.GetXMLConfig(untouched, 0, &length), S_OK);
    EXPECT_EQ(length, 132);
    EXPECT_EQ(std::string(untouched, 4), "abcd");
    EXPECT_EQ(module.GetXMLConfig(nullptr, 0, nullptr), S_OK);
}

TEST_F(XmlConfig, ExactFitHoldsTheWholeDocument)
{
    char buffer[140];
    std::memset(buffer, '#', sizeof buffer);
    std::int32_t length = 0;
    // 131 characters and the terminator fill indexes 0 to 131, so the fill byte at index 132 must
    // survive.
    EXPECT_EQ(module.GetXMLConfig(buffer, 132, &length), S_OK);
    EXPECT_EQ(length, 131);
    EXPECT_EQ(std::string(buffer), kDocument);
    EXPECT_EQ(buffer[132], '#');
}

TEST_F(XmlConfig, ShortBufferGetsACutTerminatedCopy)
{
    char buffer[60];
    std::memset(buffer, '#', sizeof buffer);
    std::int32_t length = 0;
    // 50 bytes hold 49 characters and the terminator. The reported length is still the full 131,
    // which lets a caller notice the cut.
    EXPECT_EQ(module.GetXMLConfig(buffer, 50, &length), S_OK);
    EXPECT_EQ(length, 131);
    EXPECT_EQ(std::string(buffer), kDocument.substr(0, 49));
    EXPECT_EQ(buffer[50], '#');
}

TEST_F(XmlConfig, BufferWithoutLength)
{
    char buffer[200];
    EXPECT_EQ(module.GetXMLConfig(buffer, sizeof buffer, nullptr), S_OK);
    EXPECT_EQ(std::string(buffer), kDocument);
}

TEST(DecoderDescriptionRecord, WritesVersionsAndBindings)
{
    // The version packs the major number in the upper 16 bits and the minor in the lower 16, so
    // this prints as 2.12.
    DecoderDescription record{"FAM", "NAME", (2u << 16) | 12u, "V", {}};
    // The largest 32-bit value shows that bindings print as unsigned, not as -1. The empty last
    // field leaves out the Name attribute.
    record.bindings.push_back({4294967295u, "ETH", "EtherType", ""});
    record.bindings.push_back({2048, "SLL", "Proto", "ipv4"});
    EXPECT_EQ(record.BuildDocument(nullptr),
              "<?xml version=\"1.0\"?>\n"
              "<Tessal:ProtocolDecoder Name=\"NAME\" Family=\"FAM\" Version=\"2.12\" Vendor=\"V\">\n"
              "<Tessal:Binding Value=\"4294967295\" Host=\"ETH\" Type=\"EtherType\"/>\n"
              "<Tessal:Binding Value=\"2048\" Host=\"SLL\" Type=\"Proto\" Name=\"ipv4\"/>\n"
              "</Tessal:ProtocolDecoder>\n");
}

TEST(DecoderDescriptionRecord, ZeroVersionExtraTextAndNoEscaping)
{
    const DecoderDescription record{"a&b", "<n>", 0, "\"q\"", {}};
    // Field values go in verbatim, and the extra text lands directly before the closing tag
    // without an added newline.
    std::string doc = record.BuildDocument("<Extra/>");
    EXPECT_EQ(doc,
              "<?xml version=\"1.0\"?>\n"
              "<Tessal:ProtocolDecoder Name=\"<n>\" Family=\"a&b\" Version=\"0.0\" Vendor=\"\"q\"\">\n"
              "<Extra/></Tessal:ProtocolDecoder>\n");
    std::int32_t length = 0;
    char buffer[8];
    // Eight bytes hold seven characters and the terminator, as through the export.
    EXPECT_EQ(record.WriteDecoderDescription(buffer, sizeof buffer, &length, "<Extra/>"), S_OK);
    EXPECT_EQ(length, static_cast<std::int32_t>(doc.size()));
    EXPECT_EQ(std::string(buffer), doc.substr(0, 7));
}

} // namespace
} // namespace tsp::test
