/*
 * Tests two shared helpers: a holder that keeps either text or an integer, and a formatter that
 * turns an IP protocol number into its keyword. The holder tests follow its state through setting,
 * replacing and releasing. The formatter tests go through one helper and cover both named numbers
 * and inputs that must give empty text.
 */
#include <gtest/gtest.h>

#include <string>

#include "TslFormatGroupManager.h"
#include "TslRetVal.h"

namespace {

TEST(TslRetVal, EmptyHolderIsNotFoundAndYieldsTheLibraryEmptyString)
{
    TslRetVal holder;
    EXPECT_NE(holder.Status(), TslRetVal::kStatusFound);
    EXPECT_EQ(static_cast<const char *>(holder), emptyString);
}

TEST(TslRetVal, HoldsACopyOfTextUntilReleased)
{
    TslRetVal holder;
    std::string source = "0A0B";
    holder.SetText(source.c_str());
    // If the holder kept only the pointer, this change would show through as "XA0B".
    source[0] = 'X';
    EXPECT_EQ(holder.Status(), TslRetVal::kStatusFound);
    EXPECT_EQ(holder.Type(), TslRetVal::kTypeText);
    EXPECT_STREQ(static_cast<const char *>(holder), "0A0B");
    holder.Release();
    EXPECT_NE(holder.Status(), TslRetVal::kStatusFound);
    EXPECT_EQ(static_cast<const char *>(holder), emptyString);
}

TEST(TslRetVal, IntegerValueHasNoText)
{
    TslRetVal holder;
    // Text goes in first so that the integer has something to replace; the old text must no longer
    // be readable.
    holder.SetText("abc");
    holder.SetInteger(42);
    EXPECT_EQ(holder.Integer(), 42);
    EXPECT_EQ(static_cast<const char *>(holder), emptyString);
}

std::string ProtocolName(double number, FormatGroup group = ProtocolNameGroup)
{
    // The starting text proves that the formatter overwrites its output even when it finds no
    // name.
    std::string text = "stale";
    GetFormatGroupManager().fgFormatValue(text, group, number, 0, kNoUnit);
    return text;
}

TEST(FormatGroupManager, NamesIpProtocolsWithRegistryKeywords)
{
    EXPECT_EQ(ProtocolName(0), "HOPOPT");
    EXPECT_EQ(ProtocolName(1), "ICMP");
    EXPECT_EQ(ProtocolName(6), "TCP");
    EXPECT_EQ(ProtocolName(17), "UDP");
    EXPECT_EQ(ProtocolName(47), "GRE");
    EXPECT_EQ(ProtocolName(50), "ESP");
    EXPECT_EQ(ProtocolName(89), "OSPFIGP");
    EXPECT_EQ(ProtocolName(132), "SCTP");
    EXPECT_EQ(ProtocolName(145), "NSH");
}

TEST(FormatGroupManager, UnassignedNumbersAndOtherGroupsGiveEmptyText)
{
    EXPECT_EQ(ProtocolName(61), "");  // assigned, but without a keyword
    EXPECT_EQ(ProtocolName(146), "");
    EXPECT_EQ(ProtocolName(255), "");
    // A fraction is not cut to 6, which would give TCP.
    EXPECT_EQ(ProtocolName(6.5), "");
    EXPECT_EQ(ProtocolName(-1), "");
    // The number that gives TCP in the default group gives nothing in group 1.
    EXPECT_EQ(ProtocolName(6, 1), "");
}

} // namespace
