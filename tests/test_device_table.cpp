// Unit tests of the device table, the process-wide one over it, the copy-data rule and the device
// list row texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "discovery/device_table.h"
#include "discovery/scan_messages.h"
#include "ui/common/device_rows.h"
#include "ui/common/front_end.h"

namespace vantrel {
namespace {

std::uint32_t Ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::uint8_t bytes[4] = {a, b, c, d};
    std::uint32_t net;
    std::memcpy(&net, bytes, 4);
    return net;
}

DeviceRecord Record(std::uint8_t macLast, std::uint32_t deviceNet, const char* name,
                    const char* type = "") {
    DeviceRecord r{};
    r.localAddress = Ip(192, 168, 1, 10);
    r.deviceAddress = deviceNet;
    const std::uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, macLast};
    std::memcpy(r.mac, mac, 6);
    std::strncpy(r.name, name, sizeof(r.name) - 1);
    std::strncpy(r.type, type, sizeof(r.type) - 1);
    return r;
}

DeviceRecord* HeapRecord(const DeviceRecord& r) { return new DeviceRecord(r); }

std::vector<DeviceRecord> TableContents() {
    std::vector<DeviceRecord> records;
    for (DeviceTableNode* node = DeviceTableFirst(); node != nullptr; node = node->next) {
        records.push_back(*node->record);
    }
    return records;
}

std::vector<std::string> TableNames() {
    std::vector<std::string> names;
    for (const DeviceRecord& r : TableContents()) names.emplace_back(r.name);
    return names;
}

class ProcessDeviceTable : public testing::Test {
  protected:
    void SetUp() override {
        DeviceTableInit();
        DeviceTableClear();
    }
    void TearDown() override { DeviceTableClear(); }
};

TEST_F(ProcessDeviceTable, FirstRecordPerMacWins) {
    ASSERT_EQ(DeviceTableAdd(HeapRecord(Record(1, Ip(10, 0, 0, 5), "first", "T1"))), 0);
    DeviceRecord* second = HeapRecord(Record(1, Ip(10, 0, 0, 6), "second", "T2"));
    second->localAddress = Ip(10, 0, 0, 1);
    EXPECT_EQ(DeviceTableAdd(second), -1);
    // Still ours: the sanitizer reports a double free if the table kept it too.
    delete second;

    const std::vector<DeviceRecord> records = TableContents();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0].name, "first");
    EXPECT_STREQ(records[0].type, "T1");
    EXPECT_EQ(records[0].deviceAddress, Ip(10, 0, 0, 5));
    EXPECT_EQ(records[0].localAddress, Ip(192, 168, 1, 10));
}

TEST_F(ProcessDeviceTable, KeepsInsertionOrderAcrossRefusals) {
    ASSERT_EQ(DeviceTableAdd(HeapRecord(Record(3, Ip(10, 0, 0, 3), "c"))), 0);
    ASSERT_EQ(DeviceTableAdd(HeapRecord(Record(1, Ip(10, 0, 0, 1), "a"))), 0);
    DeviceRecord* duplicate = HeapRecord(Record(3, Ip(10, 0, 0, 9), "dup"));
    EXPECT_EQ(DeviceTableAdd(duplicate), -1);
    delete duplicate;
    ASSERT_EQ(DeviceTableAdd(HeapRecord(Record(2, Ip(10, 0, 0, 2), "b"))), 0);
    EXPECT_EQ(TableNames(), (std::vector<std::string>{"c", "a", "b"}));
}

// Replies with an IPv4 source block carry no MAC: one row per device address, not one for all.
TEST_F(ProcessDeviceTable, RecordsWithoutMacAreToldApartByDeviceAddress) {
    auto noMac = [](std::uint32_t deviceNet, const char* name) {
        DeviceRecord r = Record(0, deviceNet, name);
        std::memset(r.mac, 0, 6);
        return HeapRecord(r);
    };
    ASSERT_EQ(DeviceTableAdd(noMac(Ip(10, 0, 0, 1), "a")), 0);
    ASSERT_EQ(DeviceTableAdd(noMac(Ip(10, 0, 0, 2), "b")), 0);
    // A record with a MAC at the same address is another device.
    ASSERT_EQ(DeviceTableAdd(HeapRecord(Record(9, Ip(10, 0, 0, 1), "with mac"))), 0);
    // The same MAC-less device answering again: the first record stays.
    DeviceRecord* again = noMac(Ip(10, 0, 0, 1), "a again");
    EXPECT_EQ(DeviceTableAdd(again), -1);
    delete again;
    // A MAC'd device keeps first-reply-wins whatever its address.
    DeviceRecord* moved = HeapRecord(Record(9, Ip(10, 0, 0, 7), "moved"));
    EXPECT_EQ(DeviceTableAdd(moved), -1);
    delete moved;
    EXPECT_EQ(TableNames(), (std::vector<std::string>{"a", "b", "with mac"}));
}

// The index keys MAC-less devices by address: never in the way of a real MAC.
TEST_F(ProcessDeviceTable, MacThatSpellsAMacLessDevicesAddressIsAnotherDevice) {
    auto macLess = [](std::uint32_t deviceNet, const char* name) {
        DeviceRecord r = Record(0, deviceNet, name);
        std::memset(r.mac, 0, 6);
        return r;
    };
    // A MAC whose low four bytes spell a MAC-less device's address is still another device.
    DeviceRecord lookalike = Record(0, Ip(10, 0, 0, 9), "lookalike");
    const std::uint8_t mac[6] = {0, 0, 10, 0, 0, 1};
    std::memcpy(lookalike.mac, mac, 6);
    ASSERT_EQ(DeviceTableAdd(HeapRecord(macLess(Ip(10, 0, 0, 1), "a"))), 0);
    ASSERT_EQ(DeviceTableAdd(HeapRecord(macLess(Ip(10, 0, 0, 2), "b"))), 0);
    ASSERT_EQ(DeviceTableAdd(HeapRecord(lookalike)), 0);
    DeviceRecord* again = HeapRecord(macLess(Ip(10, 0, 0, 1), "a again"));
    EXPECT_EQ(DeviceTableAdd(again), -1);
    delete again;
    EXPECT_EQ(TableNames(), (std::vector<std::string>{"a", "b", "lookalike"}));
}

TEST_F(ProcessDeviceTable, MacsDifferingOnlyInFirstByteAreDistinct) {
    DeviceRecord a = Record(7, Ip(10, 0, 0, 1), "a");
    DeviceRecord b = Record(7, Ip(10, 0, 0, 2), "b");
    b.mac[0] = 0x80;
    ASSERT_EQ(DeviceTableAdd(HeapRecord(a)), 0);
    ASSERT_EQ(DeviceTableAdd(HeapRecord(b)), 0);
    EXPECT_EQ(TableNames(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ProcessDeviceTable, InitAgainKeepsRecords) {
    ASSERT_EQ(DeviceTableAdd(HeapRecord(Record(1, Ip(10, 0, 0, 1), "a"))), 0);
    DeviceTableInit();
    EXPECT_EQ(TableNames(), std::vector<std::string>{"a"});
}

TEST_F(ProcessDeviceTable, ClearEmptiesAndTheTableStaysUsable) {
    DeviceTableClear();  // on an empty table
    EXPECT_EQ(DeviceTableFirst(), nullptr);
    ASSERT_EQ(DeviceTableAdd(HeapRecord(Record(1, Ip(10, 0, 0, 1), "a"))), 0);
    ASSERT_EQ(DeviceTableAdd(HeapRecord(Record(2, Ip(10, 0, 0, 2), "b"))), 0);
    DeviceTableClear();
    EXPECT_EQ(DeviceTableFirst(), nullptr);
    // A stale tail after the clear would lose this record or touch freed memory.
    ASSERT_EQ(DeviceTableAdd(HeapRecord(Record(1, Ip(10, 0, 0, 3), "again"))), 0);
    ASSERT_EQ(DeviceTableAdd(HeapRecord(Record(2, Ip(10, 0, 0, 4), "more"))), 0);
    EXPECT_EQ(TableNames(), (std::vector<std::string>{"again", "more"}));
}

TEST_F(ProcessDeviceTable, RefusesNoRecord) { EXPECT_EQ(DeviceTableAdd(nullptr), -1); }

// What DeviceTableAdd took stays the caller's to read until the next clear: the console prints
// the record it just handed over. The sanitizer reports a use after free otherwise.
TEST_F(ProcessDeviceTable, HandedRecordStaysReadableUntilClear) {
    DeviceRecord* handed = HeapRecord(Record(1, Ip(10, 0, 0, 1), "handed"));
    ASSERT_EQ(DeviceTableAdd(handed), 0);
    for (std::uint8_t i = 2; i < 200; ++i) {
        ASSERT_EQ(DeviceTableAdd(HeapRecord(Record(i, Ip(10, 0, 0, i), "more"))), 0);
    }
    EXPECT_STREQ(handed->name, "handed");
    EXPECT_STREQ(DeviceTableFirst()->record->name, "handed");
}

// ---- The table as an object ------------------------------------------------------------------

TEST(DeviceTableObject, KeepsItsOwnCopyFirstPerDeviceInArrivalOrder) {
    DeviceTable table;
    DeviceRecord sent = Record(5, Ip(10, 0, 0, 5), "first");
    const DeviceRecord* held = table.Add(sent);
    ASSERT_NE(held, nullptr);
    EXPECT_NE(held, &sent);
    std::strcpy(sent.name, "changed");
    EXPECT_STREQ(held->name, "first");

    EXPECT_EQ(table.Add(Record(5, Ip(10, 0, 0, 6), "same MAC")), nullptr);
    ASSERT_NE(table.Add(Record(2, Ip(10, 0, 0, 2), "second")), nullptr);
    DeviceRecord macLess = Record(0, Ip(10, 0, 0, 5), "no MAC");
    std::memset(macLess.mac, 0, 6);
    ASSERT_NE(table.Add(macLess), nullptr);
    EXPECT_EQ(table.Add(macLess), nullptr);

    ASSERT_EQ(table.Size(), 3u);
    EXPECT_STREQ(table.At(0).name, "first");
    EXPECT_STREQ(table.At(1).name, "second");
    EXPECT_STREQ(table.At(2).name, "no MAC");
    EXPECT_EQ(table.Find(DeviceKey(Record(5, 0, ""))), held);
    EXPECT_EQ(table.Find(DeviceKey(macLess)), &table.At(2));
    EXPECT_EQ(table.Find(DeviceKey(Record(9, 0, ""))), nullptr);
}

// The window's rows point at records: a table that moved them as it grew would leave the rows
// pointing at freed memory.
TEST(DeviceTableObject, RecordsStayWhereTheyAreWhileTheTableGrows) {
    DeviceTable table;
    std::vector<const DeviceRecord*> held;
    for (std::uint32_t i = 1; i <= 20000; ++i) {
        DeviceRecord r = Record(
            0, Ip(10, 1, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)), "d");
        std::memcpy(r.mac + 2, &i, 4);
        held.push_back(table.Add(r));
        ASSERT_NE(held.back(), nullptr);
    }
    for (std::size_t i = 0; i < held.size(); ++i) ASSERT_EQ(held[i], &table.At(i));
}

// A flood of distinct forged replies: the table stops at its bound and counts, never grows.
TEST(DeviceTableObject, AFullTableCountsNewDevicesAndStillHearsTheHeldOnes) {
    DeviceTable table(3);
    for (std::uint8_t i = 1; i <= 5; ++i) {
        const DeviceRecord* held = table.Add(Record(i, Ip(10, 0, 0, i), "d"));
        EXPECT_EQ(held != nullptr, i <= 3) << int{i};
    }
    EXPECT_EQ(table.Size(), 3u);
    EXPECT_EQ(table.Overflow(), 2u);
    // A held device answering again is a repeat or a sighting, not an overflow.
    EXPECT_EQ(table.Add(Record(2, Ip(10, 0, 0, 2), "d")), nullptr);
    EXPECT_EQ(table.Add(Record(2, Ip(10, 0, 0, 9), "d")), nullptr);
    EXPECT_EQ(table.Overflow(), 2u);
    EXPECT_EQ(table.OtherSightings().size(), 1u);
    table.Clear();
    EXPECT_EQ(table.Overflow(), 0u);
    EXPECT_NE(table.Add(Record(4, Ip(10, 0, 0, 4), "d")), nullptr);
    EXPECT_EQ(DeviceTable().MaxDevices(), 100000u);
    EXPECT_EQ(TableFullText(DeviceTable::MAX_DEVICES),
              "more than 100,000 devices answered; the list holds the first 100,000");
    EXPECT_EQ(TableFullText(1500),
              "more than 1,500 devices answered; the list holds the first 1,500");
}

TEST(DeviceTableObject, ClearForgetsTheDevicesAndTablesAreIndependent) {
    DeviceTable one;
    DeviceTable other;
    ASSERT_NE(one.Add(Record(1, Ip(10, 0, 0, 1), "a")), nullptr);
    ASSERT_NE(other.Add(Record(1, Ip(10, 0, 0, 1), "a elsewhere")), nullptr);
    one.Clear();
    EXPECT_EQ(one.Size(), 0u);
    EXPECT_EQ(one.Find(DeviceKey(Record(1, 0, ""))), nullptr);
    ASSERT_NE(one.Add(Record(1, Ip(10, 0, 0, 2), "again")), nullptr);
    EXPECT_STREQ(one.At(0).name, "again");
    ASSERT_EQ(other.Size(), 1u);
    EXPECT_STREQ(other.At(0).name, "a elsewhere");
}

// A held device heard again another way is what the Note column reports; a flood of replies
// from one MAC under ever new addresses must not grow the table.
TEST(DeviceTableObject, RemembersOtherSightingsOncePerPairAndAFewPerDevice) {
    DeviceTable table;
    ASSERT_NE(table.Add(Record(1, Ip(10, 0, 0, 1), "a")), nullptr);
    ASSERT_NE(table.Add(Record(2, Ip(10, 0, 0, 2), "b")), nullptr);
    EXPECT_EQ(table.Add(Record(1, Ip(10, 0, 0, 1), "a")), nullptr);  // the same way: none
    EXPECT_EQ(table.Add(Record(1, Ip(10, 0, 0, 9), "a")), nullptr);
    EXPECT_EQ(table.Add(Record(1, Ip(10, 0, 0, 9), "a")), nullptr);  // that pair once only
    DeviceRecord otherInterface = Record(2, Ip(10, 0, 0, 2), "b");
    otherInterface.localAddress = Ip(172, 16, 0, 1);
    EXPECT_EQ(table.Add(otherInterface), nullptr);
    for (std::uint8_t last = 20; last < 40; ++last) table.Add(Record(1, Ip(10, 0, 0, last), "a"));

    const std::vector<OtherSighting>& seen = table.OtherSightings();
    ASSERT_EQ(seen.size(), 1 + DeviceTable::MAX_SIGHTINGS_PER_DEVICE);
    EXPECT_EQ(seen[0].key, DeviceKey(Record(1, 0, "")));
    EXPECT_EQ(seen[0].deviceAddress, Ip(10, 0, 0, 9));
    EXPECT_EQ(seen[0].localAddress, Ip(192, 168, 1, 10));
    EXPECT_EQ(seen[1].key, DeviceKey(Record(2, 0, "")));
    EXPECT_EQ(seen[1].deviceAddress, Ip(10, 0, 0, 2));
    EXPECT_EQ(seen[1].localAddress, Ip(172, 16, 0, 1));
    EXPECT_EQ(seen[2].deviceAddress, Ip(10, 0, 0, 20));
    EXPECT_EQ(seen.back().deviceAddress, Ip(10, 0, 0, 22));
    EXPECT_STREQ(table.At(0).name, "a");  // the first record still wins

    table.Clear();
    EXPECT_TRUE(table.OtherSightings().empty());
    ASSERT_NE(table.Add(Record(1, Ip(10, 0, 0, 1), "a")), nullptr);
    table.Add(Record(1, Ip(10, 0, 0, 9), "a"));
    EXPECT_EQ(table.OtherSightings().size(), 1u);  // counted afresh after a clear
}

TEST(DeviceTableObject, CopyDataRuleFillsThisTableOnly) {
    DeviceTableInit();
    DeviceTableClear();
    DeviceTable table;
    const DeviceRecord record = Record(1, Ip(10, 0, 0, 1), "a");
    const CopyData good{WM_DEVICE_RECORD, sizeof(DeviceRecord), &record};
    const CopyData wrongTag{WM_DEVICE_RECORD + 1, sizeof(DeviceRecord), &record};
    EXPECT_FALSE(table.AddFromCopyData(&wrongTag));
    EXPECT_FALSE(table.AddFromCopyData(nullptr));
    EXPECT_TRUE(table.AddFromCopyData(&good));
    EXPECT_TRUE(table.AddFromCopyData(&good));  // a duplicate is still a device record
    EXPECT_EQ(table.Size(), 1u);
    EXPECT_EQ(DeviceTableFirst(), nullptr);
}

// Runs in a fresh process (the threadsafe style re-executes the binary for this test only),
// where nothing has initialised the table yet.
TEST(DeviceTableDeathTest, RefusesRecordsBeforeInit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            DeviceTableClear();
            DeviceRecord record = Record(1, Ip(10, 0, 0, 1), "a");
            std::exit(DeviceTableAdd(&record) == -1 && DeviceTableFirst() == nullptr ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// ---- The copy-data rule
// ----------------------------------------------------------------------

class DeviceRecordCopyData : public ProcessDeviceTable {};

TEST_F(DeviceRecordCopyData, RefusesWhatIsNoDeviceRecord) {
    const DeviceRecord record = Record(1, Ip(10, 0, 0, 1), "a");
    struct Case {
        const char* name;
        CopyData copyData;
    };
    const Case cases[] = {
        {"one byte short", {WM_DEVICE_RECORD, sizeof(DeviceRecord) - 1, &record}},
        {"one byte long", {WM_DEVICE_RECORD, sizeof(DeviceRecord) + 1, &record}},
        {"no data", {WM_DEVICE_RECORD, sizeof(DeviceRecord), nullptr}},
        {"another tag", {WM_DEVICE_RECORD + 1, sizeof(DeviceRecord), &record}},
    };
    EXPECT_FALSE(HandleDeviceRecordCopyData(nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(HandleDeviceRecordCopyData(&c.copyData));
        EXPECT_EQ(DeviceTableFirst(), nullptr);
    }
}

TEST_F(DeviceRecordCopyData, TableKeepsACopyOfTheSendersRecord) {
    DeviceRecord sent = Record(1, Ip(10, 0, 0, 1), "original", "T1");
    const CopyData copyData{WM_DEVICE_RECORD, sizeof(DeviceRecord), &sent};
    ASSERT_TRUE(HandleDeviceRecordCopyData(&copyData));
    // The sender's buffer is only lent for the call.
    std::strcpy(sent.name, "changed");
    sent.deviceAddress = Ip(10, 0, 0, 99);

    const std::vector<DeviceRecord> records = TableContents();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0].name, "original");
    EXPECT_STREQ(records[0].type, "T1");
    EXPECT_EQ(records[0].deviceAddress, Ip(10, 0, 0, 1));
}

TEST_F(DeviceRecordCopyData, DuplicateMacIsStillADeviceRecord) {
    const DeviceRecord first = Record(1, Ip(10, 0, 0, 1), "first");
    const DeviceRecord second = Record(1, Ip(10, 0, 0, 2), "second");
    const CopyData firstData{WM_DEVICE_RECORD, sizeof(DeviceRecord), &first};
    const CopyData secondData{WM_DEVICE_RECORD, sizeof(DeviceRecord), &second};
    ASSERT_TRUE(HandleDeviceRecordCopyData(&firstData));
    // The refused copy must be freed: the leak checker catches it otherwise.
    EXPECT_TRUE(HandleDeviceRecordCopyData(&secondData));
    EXPECT_EQ(TableNames(), std::vector<std::string>{"first"});
}

// ---- Row texts
// -------------------------------------------------------------------------------

TEST(DeviceRowTexts, ColumnsInHeadingOrder) {
    DeviceRecord r = Record(0, Ip(10, 255, 0, 7), "  Pump 4 ", "\tTX-200\n");
    r.localAddress = Ip(192, 168, 1, 10);
    const std::uint8_t mac[6] = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    std::memcpy(r.mac, mac, 6);
    EXPECT_EQ(MakeDeviceRowTexts(r), (DeviceRowTexts{"Pump 4", "TX-200", "192.168.1.10",
                                                     "0A:1B:2C:3D:4E:5F", "10.255.0.7"}));
    const std::vector<std::string> headings(DEVICE_LIST_HEADINGS.begin(),
                                            DEVICE_LIST_HEADINGS.end());
    EXPECT_EQ(headings, (std::vector<std::string>{"Name", "Type", "Local interface", "Device MAC",
                                                  "Device IP", "Note"}));
}

TEST(DeviceRowTexts, TrimsWhiteSpaceAtBothEndsOnly) {
    struct Case {
        const char* name;
        std::string field;  // may hold a zero byte
        std::string expected;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"white space only", " \t\n\v\f\r", ""},
        {"every white space at both ends", " \t\n\v\f\rPump 4\r\f\v\n\t ", "Pump 4"},
        {"inner white space kept", "a \t\v b", "a \t\v b"},
        {"ends at the first zero byte", std::string("ab \0cd", 6), "ab"},
        {"other control characters kept", "\x01x\x7f", "\x01x\x7f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRecord r{};
        std::memcpy(r.name, c.field.data(), c.field.size());
        std::memcpy(r.type, c.field.data(), c.field.size());
        const DeviceRowTexts texts = MakeDeviceRowTexts(r);
        EXPECT_EQ(texts[0], c.expected);
        EXPECT_EQ(texts[1], c.expected);
    }
}

// Device texts are bytes of no stated encoding: UTF-8 when they are that, else Latin-1 byte by
// byte; never a replacement character. The row keeps control characters; a cell shows them as
// '?'.
TEST(DeviceRowTexts, DeviceBytesBecomeCharactersAsSent) {
    struct Case {
        const char* name;
        std::string field;
        std::string rowText;  // UTF-8
        std::string cell;
    };
    const Case cases[] = {
        {"ASCII", "Pump 4", "Pump 4", "Pump 4"},
        {"valid UTF-8 kept", "Caf\xc3\xa9 \xe2\x82\xac", "Caf\xc3\xa9 \xe2\x82\xac",
         "Caf\xc3\xa9 \xe2\x82\xac"},
        {"Latin-1", "Caf\xe9", "Caf\xc3\xa9", "Caf\xc3\xa9"},
        {"one stray byte makes the whole text Latin-1", "\xc3\xa9\xff", "\xc3\x83\xc2\xa9\xc3\xbf",
         "\xc3\x83\xc2\xa9\xc3\xbf"},
        {"overlong form is no UTF-8", "\xc0\xaf", "\xc3\x80\xc2\xaf", "\xc3\x80\xc2\xaf"},
        {"surrogate is no UTF-8", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80", "\xc3\xad\xc2\xa0?"},
        {"newline and escape", "two\nlines\x1b[0m", "two\nlines\x1b[0m", "two?lines?[0m"},
        {"DEL", "a\x7f", "a\x7f", "a?"},
        {"C1 control from Latin-1",
         "a\x9b"
         "b",
         "a\xc2\x9b"
         "b",
         "a?b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRecord r{};
        std::memcpy(r.name, c.field.data(), c.field.size());
        const DeviceRowTexts texts = MakeDeviceRowTexts(r);
        EXPECT_EQ(texts[0], c.rowText);
        EXPECT_EQ(DisplayCell(texts[0]), c.cell);
    }
}

TEST(DeviceRowTexts, UnterminatedFieldsStopAtTheirEnd) {
#pragma pack(push, 1)
    // Bytes right after the type field, so that reading past the field shows.
    struct RecordWithTrailer {
        DeviceRecord record;
        char trailer[8];
    };
#pragma pack(pop)
    RecordWithTrailer r{};
    std::memset(r.record.name, 'N', sizeof(r.record.name));
    std::memset(r.record.type, 'T', sizeof(r.record.type));
    std::memset(r.trailer, 'X', sizeof(r.trailer));
    const DeviceRowTexts texts = MakeDeviceRowTexts(r.record);
    EXPECT_EQ(texts[0], std::string(256, 'N'));
    EXPECT_EQ(texts[1], std::string(256, 'T'));
    // 256 bytes that aren't UTF-8 are still 256 characters.
    std::memset(r.record.name, '\xe9', sizeof(r.record.name));
    EXPECT_EQ(DisplayWidth(DisplayCell(MakeDeviceRowTexts(r.record)[0])), 256u);
}

TEST(DeviceRowTexts, AddressAndMacTexts) {
    struct Case {
        std::uint32_t addressNet;
        std::string dotted;
        std::uint8_t mac[6];
        std::string macText;
    };
    const Case cases[] = {
        {Ip(0, 0, 0, 0), "0.0.0.0", {0, 0, 0, 0, 0, 0}, "00:00:00:00:00:00"},
        {Ip(255, 255, 255, 255),
         "255.255.255.255",
         {0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
         "FF:FF:FF:FF:FF:FF"},
        {Ip(1, 2, 3, 4), "1.2.3.4", {0xab, 0xcd, 0xef, 0x01, 0x02, 0x03}, "AB:CD:EF:01:02:03"},
        // Zero digits inside an octet are kept, leading ones never shown.
        {Ip(10, 100, 105, 90),
         "10.100.105.90",
         {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f},
         "0A:1B:2C:3D:4E:5F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dotted);
        DeviceRecord r{};
        r.localAddress = c.addressNet;
        r.deviceAddress = c.addressNet;
        std::memcpy(r.mac, c.mac, 6);
        const DeviceRowTexts texts = MakeDeviceRowTexts(r);
        EXPECT_EQ(texts[2], c.dotted);
        EXPECT_EQ(texts[3], c.macText);
        EXPECT_EQ(texts[4], c.dotted);
    }
}

}  // namespace
}  // namespace vantrel
