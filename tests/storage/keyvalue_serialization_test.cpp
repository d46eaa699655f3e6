/*
 * Checks how records with field maps are written to a portable_storage and read back, directly and
 * through the binary and JSON forms. A record's store and load work on the whole map, while
 * selector<true> and selector<false> store or load one field, which lets a test see a single step.
 * The two levels fail differently: a selector call throws, whereas a record's load logs the
 * exception and returns false. An absent key is no error for a record, but a stored value that
 * does not fit ends the load. Error texts are checked through log_capture, whose lines are shared
 * and are emptied each time one is constructed.
 */
#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"
#include "storages/portable_storage_template_helper.h"
#include "test_bytes.h"
#include "test_records.h"

using keel::serialization::portable_storage;
using keel::serialization::selector;
using keel::serialization::storage_entry;
using storage_tests::from_hex;
using storage_tests::hash32;
using storage_tests::header_hex;
using storage_tests::log_capture;
using storage_tests::to_hex;

namespace {

// A name as the binary form writes it: its length byte, then its bytes.
std::string name_hex(const std::string& name) {
  // For example, top_id gives 06 74 6F 70 5F 69 64. One length byte is enough for names of up to
  // 255 bytes.
  return to_hex(std::string(1, static_cast<char>(name.size())) + name);
}

// Gives count consecutive byte values starting at first: bytes_hex(0x20, 3) is 20 21 22. It
// matches the pattern that sample_handshake puts into its id and hash.
std::string bytes_hex(int first, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>(first + i));
  return to_hex(bytes);
}

storage_tests::handshake_record sample_handshake() {
  storage_tests::handshake_record h;
  for (int i = 0; i < 16; ++i) h.node_data.network_id.data[i] = static_cast<uint8_t>(i);
  // Each byte differs, so a wrong byte order would show: the binary form must hold 88 77 66 55 44
  // 33 22 11.
  h.node_data.peer_id = 0x1122334455667788ull;
  h.node_data.local_time = 1000;
  h.node_data.my_port = 23080;
  h.payload_data.current_height = 7;
  for (int i = 0; i < 32; ++i) h.payload_data.top_id.data[i] = static_cast<unsigned char>(0x20 + i);
  // In little-endian order the address gives 7F 00 00 01, and port 513, which is 0x0201, gives 01
  // 02 00 00. With the eight bytes of 1 and the eight of -1 the entry takes 24 bytes.
  h.local_peerlist.push_back({0x0100007f, 513, 1, -1});
  return h;
}

std::string store_binary(const storage_tests::handshake_record& h) {
  portable_storage ps;
  EXPECT_TRUE(h.store(ps));
  std::string out;
  EXPECT_TRUE(ps.store_to_binary(out));
  return out;
}

}  // namespace

TEST(kv_serialization, nested_records_and_blobs_are_written_byte_for_byte) {
  // Counts and string lengths appear as four times their value: 0C for the three top-level
  // entries, 10 for the four in node_data, 60 for the 24-byte peer blob and 80 for the 32-byte
  // hash. Numbers are little-endian, so my_port 23080, or 0x5A28, is 28 5A 00 00.
  const std::string expected =
      header_hex() + " 0C " +
      // "local_peerlist": one 24-byte entry.
      name_hex("local_peerlist") + " 0A 60 7F 00 00 01 01 02 00 00 01 00 00 00 00 00 00 00 FF FF FF FF FF FF FF FF " +
      // "node_data": its keys in name order, not in map order.
      name_hex("node_data") + " 0C 10 " + name_hex("local_time") + " 05 E8 03 00 00 00 00 00 00 " +
      name_hex("my_port") + " 06 28 5A 00 00 " + name_hex("network_id") + " 0A 40 " + bytes_hex(0, 16) + " " +
      name_hex("peer_id") + " 05 88 77 66 55 44 33 22 11 " +
      // "payload_data": the height, then the 32 raw bytes of the hash.
      name_hex("payload_data") + " 0C 08 " + name_hex("current_height") + " 05 07 00 00 00 00 00 00 00 " +
      name_hex("top_id") + " 0A 80 " + bytes_hex(0x20, 32);
  EXPECT_EQ(to_hex(store_binary(sample_handshake())), expected);
}

TEST(kv_serialization, records_load_back_from_their_binary_form) {
  portable_storage ps;
  ASSERT_TRUE(ps.load_from_binary(store_binary(sample_handshake())));
  storage_tests::handshake_record loaded;
  ASSERT_TRUE(loaded.load(ps));
  storage_tests::handshake_record sample = sample_handshake();
  EXPECT_EQ(loaded.node_data.network_id, sample.node_data.network_id);
  EXPECT_EQ(loaded.node_data.peer_id, sample.node_data.peer_id);
  EXPECT_EQ(loaded.node_data.local_time, 1000u);
  EXPECT_EQ(loaded.node_data.my_port, 23080u);
  EXPECT_EQ(loaded.payload_data.current_height, 7u);
  EXPECT_EQ(loaded.payload_data.top_id, sample.payload_data.top_id);
  // Must stop the test on failure, because front() on an empty list is undefined.
  ASSERT_EQ(loaded.local_peerlist.size(), 1u);
  const storage_tests::peer_entry& peer = loaded.local_peerlist.front();
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&peer.ip)[0], 127);  // first octet first
  EXPECT_EQ(peer.port, 513u);
  EXPECT_EQ(peer.last_seen, -1);
}

TEST(kv_serialization, absent_keys_leave_fields_and_nested_loads_create_sections) {
  portable_storage ps;
  storage_tests::handshake_record h = sample_handshake();
  // Loading from an empty storage succeeds and the scalar fields keep the sample's values.
  ASSERT_TRUE(h.load(ps));
  EXPECT_EQ(h.payload_data.current_height, 7u);
  EXPECT_EQ(h.node_data.my_port, 23080u);
  EXPECT_TRUE(h.local_peerlist.empty());  // a packed list is emptied in every outcome
  // With false as its last argument open_section creates nothing, so a result other than null
  // proves that the load itself added the section. Loading can therefore change the storage it
  // reads from.
  EXPECT_NE(ps.open_section("payload_data", nullptr, false), nullptr);
  EXPECT_NE(ps.open_section("node_data", nullptr, false), nullptr);

  portable_storage replaced;
  // A plain value stands where the nested record expects a section. The load still returns true
  // and puts a section in its place, so the 7 is lost.
  replaced.set_value("payload_data", uint64_t(7), nullptr);
  storage_tests::sync_record sync;
  EXPECT_TRUE(selector<false>::serialize(sync, replaced, nullptr, "payload_data"));
  EXPECT_NE(replaced.open_section("payload_data", nullptr, false), nullptr);
}

TEST(kv_serialization, scalar_fields_convert_or_end_the_load) {
  struct scalar_case {
    const char* what;
    storage_entry stored;
    bool loads;
    uint32_t port;
    std::string message;
  };
  // A stored integer may have another width or sign as long as its value fits the field.
  // 4294967296 is one more than a uint32_t can hold, and a string is not converted even when it
  // spells a number. In the failing cases the port keeps its initial 0. The last message is only a
  // prefix of the logged line.
  const scalar_case cases[] = {
      {"u64 port", storage_entry(uint64_t(23080)), true, 23080, ""},
      {"u64 port above 32 bits", storage_entry(uint64_t(4294967296ull)), false, 0,
       "Exception on unserializing: uint value overhead: try to set value 4294967296"},
      {"negative port", storage_entry(int32_t(-1)), false, 0,
       "Exception on unserializing: unexpected int value with signed storage value less than 0"},
      {"port as a string", storage_entry(std::string("23080")), false, 0,
       "Exception on unserializing: WRONG DATA CONVERSION: from type="},
  };
  for (const scalar_case& c : cases) {
    portable_storage ps;
    ps.set_value("my_port", c.stored, nullptr);
    ps.set_value("peer_id", uint64_t(5), nullptr);
    ps.set_value("local_time", uint64_t(6), nullptr);
    storage_tests::node_record node;
    // A new capture for each case empties the shared lines, so a message from an earlier case
    // cannot satisfy this one.
    log_capture log;
    EXPECT_EQ(node.load(ps), c.loads) << c.what;
    EXPECT_EQ(node.my_port, c.port) << c.what;
    // Fields before the failing one keep what they got.
    EXPECT_EQ(node.peer_id, 5u) << c.what;
    EXPECT_EQ(node.local_time, 6u) << c.what;
    if (!c.loads) {
      EXPECT_TRUE(log.contains(c.message)) << c.what;
    }
  }
  // The other direction: a stored uint32_t widens into a 64-bit field, and the missing top_id does
  // not fail the record.
  portable_storage ps;
  ps.set_value("current_height", uint32_t(7), nullptr);
  storage_tests::sync_record sync;
  EXPECT_TRUE(sync.load(ps));
  EXPECT_EQ(sync.current_height, 7u);
}

TEST(kv_serialization, fixed_size_blobs) {
  portable_storage ps;
  storage_tests::sync_record sync = sample_handshake().payload_data;
  const hash32 before = sync.top_id;
  // One byte short of the 32 the hash needs. The size is checked before anything is copied, so
  // top_id still equals before after the throw.
  ps.set_value("top_id", std::string(31, 'x'), nullptr);
  log_capture log;
  EXPECT_THROW(selector<false>::serialize_t_val_as_blob(sync.top_id, ps, nullptr, "top_id"), std::runtime_error);
  EXPECT_EQ(sync.top_id, before);
  std::vector<std::string> errors = log.error_lines();
  ASSERT_EQ(errors.size(), 1u);
  // The logged line names the source file that reported the error, so moving or renaming that
  // header breaks this check.
  EXPECT_NE(errors[0].find("contrib/keel/include/serialization/keyvalue_serialization_overloads.h"), std::string::npos);
  EXPECT_NE(errors[0].find("unserialize_t_val_as_blob: size of " + keel::serialization::type_name<hash32>() +
                           " = 32, but stored blod size = 31, value name = top_id\n"),
            std::string::npos);
  EXPECT_FALSE(sync.load(ps));  // a present blob of the wrong size fails the whole record
  EXPECT_TRUE(log.contains("Exception on unserializing: unserialize_t_val_as_blob: size of "));

  storage_tests::signature64 sign{};
  ps.set_value("sign", std::string(63, 's'), nullptr);
  EXPECT_THROW(selector<false>::serialize_t_val_as_blob(sign, ps, nullptr, "sign"), std::runtime_error);
  EXPECT_TRUE(log.contains("= 64, but stored blod size = 63, value name = sign"));
  ps.set_value("sign", std::string(64, 's'), nullptr);
  EXPECT_TRUE(selector<false>::serialize_t_val_as_blob(sign, ps, nullptr, "sign"));
  EXPECT_EQ(sign.data[63], 's');
  // An absent blob is reported by returning false; only a present one of the wrong size throws.
  EXPECT_FALSE(selector<false>::serialize_t_val_as_blob(sign, ps, nullptr, "absent"));

  // An integer where a blob is expected fails in the conversion to a string, before any size is
  // compared, hence the different message.
  ps.set_value("network_id", uint64_t(1), nullptr);
  storage_tests::node_record node;
  EXPECT_FALSE(node.load(ps));
  EXPECT_TRUE(log.contains("Exception on unserializing: WRONG DATA CONVERSION: from type="));
}

TEST(kv_serialization, packed_lists) {
  struct packed_case {
    const char* what;
    size_t blob_size;
    bool result;
    size_t entries;
  };
  // A packed list is one blob with its entries back to back, so the entry count is the size
  // divided by 24. 48 bytes give two entries and none give an empty list, while 50 leave a
  // remainder of 2 and throw.
  const packed_case cases[] = {
      {"two entries", 48, true, 2},
      {"empty blob", 0, true, 0},
      {"not a multiple of 24", 50, false, 0},
  };
  for (const packed_case& c : cases) {
    std::string blob;
    for (size_t i = 0; i < c.blob_size; ++i) blob.push_back(static_cast<char>(i));
    portable_storage ps;
    ps.set_value("local_peerlist", blob, nullptr);
    // Starts with three entries to show that old content is dropped in every case, including the
    // one that throws.
    std::list<storage_tests::peer_entry> peers(3);
    log_capture log;
    if (c.result) {
      EXPECT_TRUE(selector<false>::serialize_stl_container_pod_val_as_blob(peers, ps, nullptr, "local_peerlist"))
          << c.what;
    } else {
      EXPECT_THROW(selector<false>::serialize_stl_container_pod_val_as_blob(peers, ps, nullptr, "local_peerlist"),
                   std::runtime_error)
          << c.what;
    }
    EXPECT_EQ(peers.size(), c.entries) << c.what;
    // Compares two truth values: the message must appear when the load fails and must be missing
    // when it succeeds.
    EXPECT_EQ(log.contains("size in blob 50 not have not zero modulo for sizeof(value_type) = 24"), !c.result)
        << c.what;
    if (c.entries == 2) {
      // The second entry starts at byte 24, where the blob holds 18 19 1A 1B; read as a
      // little-endian integer that is 0x1b1a1918.
      EXPECT_EQ(peers.back().ip, 0x1b1a1918u) << "blob order";
    }
  }
  std::list<storage_tests::peer_entry> peers(2);
  portable_storage empty;
  // An absent key returns false, yet the list is emptied all the same.
  EXPECT_FALSE(selector<false>::serialize_stl_container_pod_val_as_blob(peers, empty, nullptr, "local_peerlist"));
  EXPECT_TRUE(peers.empty());

  std::list<hash32> ids;
  portable_storage none;
  EXPECT_TRUE(selector<true>::serialize_stl_container_pod_val_as_blob(ids, none, nullptr, "ids"));
  storage_entry e;
  EXPECT_FALSE(none.get_value("ids", e, nullptr));  // an empty list stores nothing
  ids.resize(3);
  EXPECT_TRUE(selector<true>::serialize_stl_container_pod_val_as_blob(ids, none, nullptr, "ids"));
  std::string stored;
  EXPECT_TRUE(none.get_value("ids", stored, nullptr));
  EXPECT_EQ(stored.size(), 96u);

  // 33 bytes are one hash and one byte over. The three hashes held until now are gone after the
  // throw, and the leading whole hash is not kept.
  none.set_value("ids", std::string(33, 'h'), nullptr);
  log_capture log;
  EXPECT_THROW(selector<false>::serialize_stl_container_pod_val_as_blob(ids, none, nullptr, "ids"), std::runtime_error);
  EXPECT_TRUE(ids.empty());
  EXPECT_TRUE(log.contains("size in blob 33 not have not zero modulo for sizeof(value_type) = 32"));
  none.set_value("ids", std::string(32, 'a') + std::string(32, 'b'), nullptr);
  EXPECT_TRUE(selector<false>::serialize_stl_container_pod_val_as_blob(ids, none, nullptr, "ids"));
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids.back().data[0], 'b');

  std::list<storage_tests::connection_entry> connections(2);
  connections.back().is_income = true;
  portable_storage conn;
  EXPECT_TRUE(selector<true>::serialize_stl_container_pod_val_as_blob(connections, conn, nullptr, "connections_list"));
  EXPECT_TRUE(conn.get_value("connections_list", stored, nullptr));
  // Two entries take 34 bytes, 17 each, so the struct has no padding. The final byte is is_income
  // of the second entry, set to true above. Adding a field or padding would change the stored
  // form.
  ASSERT_EQ(stored.size(), 34u);
  EXPECT_EQ(stored.back(), 1);
}

TEST(kv_serialization, lists_of_records_and_values) {
  storage_tests::every_kind_record rec;
  portable_storage ps;
  ASSERT_TRUE(rec.store(ps));
  storage_entry e;
  for (const char* key : {"item_list", "item_vector", "numbers", "texts", "flags", "reals", "ids"})
    EXPECT_FALSE(ps.get_value(key, e, nullptr)) << key << ": empty lists are never stored";
  EXPECT_TRUE(ps.get_value("item", e, nullptr));  // a nested record always leaves its section

  rec.item_list = {{"a", 1}, {"b", 2}};
  rec.texts = {"x", "y"};
  portable_storage filled;
  ASSERT_TRUE(rec.store(filled));
  storage_tests::every_kind_record back;
  ASSERT_TRUE(back.load(filled));
  EXPECT_EQ(back.item_list, rec.item_list);
  EXPECT_EQ(back.texts, rec.texts);
  // The vector was empty when stored, so filled has no such key and the call returns false.
  EXPECT_FALSE(selector<false>::serialize(back.item_vector, filled, nullptr, "item_vector"));
  EXPECT_TRUE(back.item_vector.empty());

  portable_storage numbers;
  auto harray = numbers.insert_first_value("numbers", int64_t(1), nullptr);
  numbers.insert_next_value(harray, int64_t(2));
  numbers.insert_next_value(harray, int64_t(3));
  // The 9 must disappear: loading replaces the content of the vector and does not append. The
  // stored int64_t elements are converted one by one.
  std::vector<uint64_t> loaded{9};
  EXPECT_TRUE(selector<false>::serialize(loaded, numbers, nullptr, "numbers"));
  EXPECT_EQ(loaded, (std::vector<uint64_t>{1, 2, 3}));

  // Inserting a first value under an existing name starts a new array, so the earlier 1, 2, 3 are
  // gone.
  harray = numbers.insert_first_value("numbers", int64_t(1), nullptr);
  numbers.insert_next_value(harray, int64_t(-2));
  EXPECT_THROW(selector<false>::serialize(loaded, numbers, nullptr, "numbers"), std::runtime_error);
  // Elements are added as they are converted, so the 1 read before the failing -2 remains. After a
  // throw the vector may hold part of the data.
  EXPECT_EQ(loaded, std::vector<uint64_t>{1});

  numbers.set_value("single", uint64_t(4), nullptr);
  // A single value is not accepted as an array of one: the call returns false and the vector ends
  // up empty.
  EXPECT_FALSE(selector<false>::serialize(loaded, numbers, nullptr, "single"));
  EXPECT_TRUE(loaded.empty());
}

TEST(kv_serialization, whole_entries_keep_their_kind) {
  storage_tests::every_kind_record rec;
  // A storage_entry field has no fixed kind and takes over whatever is stored. std::get throws if
  // the kind is not a string, so these checks cover the kind as well as the text.
  rec.id = storage_entry(std::string("abc"));
  portable_storage ps;
  rec.store(ps);
  storage_entry stored;
  ASSERT_TRUE(ps.get_value("id", stored, nullptr));
  EXPECT_EQ(std::get<std::string>(stored), "abc");
  storage_tests::every_kind_record back;
  ASSERT_TRUE(back.load(ps));
  EXPECT_EQ(std::get<std::string>(back.id), "abc");
}

namespace {
// The lines between KV_MAP_BEGIN and KV_MAP_END list the fields that storing and loading go
// through, and the field's name becomes the JSON key.
struct config_record {
  uint64_t current_extra_message_index = 0;
  KV_MAP_BEGIN()
    KV_MAP_FIELD(current_extra_message_index)
  KV_MAP_END()
};
}  // namespace

TEST(kv_serialization, record_to_json_text) {
  config_record config;
  config.current_extra_message_index = 5;
  std::string text;
  EXPECT_TRUE(keel::serialization::store_t_to_json(config, text));
  EXPECT_EQ(text, "{\r\n  \"current_extra_message_index\": 5\r\n}");
  portable_storage ps;
  ASSERT_TRUE(ps.load_from_json(text));
  config_record back;
  ASSERT_TRUE(back.load(ps));
  EXPECT_EQ(back.current_extra_message_index, 5u);
}

// binary -> document -> JSON -> document -> binary, through a record with every kind of field.
TEST(kv_serialization, round_trip_through_json) {
  storage_tests::every_kind_record rec;
  // Each integer field gets an extreme value of its type, which would not survive a narrower or
  // wrongly signed step on the way. The lowest int64_t and int32_t are written as a subtraction
  // because their positive counterparts do not fit the type.
  rec.u64 = 18446744073709551615ull;
  rec.u32 = 4294967295u;
  rec.u16 = 65535;
  rec.u8 = 255;
  rec.i64 = -9223372036854775807ll - 1;
  rec.i32 = -2147483647 - 1;
  rec.i16 = -32768;
  rec.i8 = -128;
  // The JSON writer keeps six significant digits, so the reals here are short binary fractions
  // that print exactly. A value such as 0.1234567 would come back as 0.123457 and break the
  // comparison.
  rec.real = 0.375;
  rec.flag = true;
  for (int c = 1; c < 256; ++c) rec.text.push_back(static_cast<char>(c));  // every byte, escapes included
  rec.text.push_back('\0');
  rec.item = {"inner \"quoted\"", 3};
  rec.item_list = {{"a", 1}, {"b/c", 2}};
  rec.item_vector = {{"v", 9}};
  rec.numbers = {0, 1, 9223372036854775807ull};
  rec.texts = {"x", "", "\t\v\x1f"};
  rec.flags = {true, false, true};
  rec.reals = {0.5, -1.25};
  // This field has no declared type to convert to, so the JSON reader itself must turn 77 back
  // into the same kind of integer, or the final binary forms would differ.
  rec.id = storage_entry(uint64_t(77));
  // The bytes run from 0 to 248 in steps of 8, so the blob holds a zero, control characters and
  // high bytes, all of which must pass through a JSON string.
  for (int i = 0; i < 32; ++i) rec.top_id.data[i] = static_cast<unsigned char>(i * 8);  // control bytes too
  rec.ids.resize(2);
  for (int i = 0; i < 32; ++i) rec.ids.back().data[i] = static_cast<unsigned char>(255 - i);

  portable_storage first;
  ASSERT_TRUE(rec.store(first));
  std::string binary;
  ASSERT_TRUE(first.store_to_binary(binary));

  portable_storage from_binary;
  ASSERT_TRUE(from_binary.load_from_binary(binary));
  std::string json;
  ASSERT_TRUE(from_binary.dump_as_json(json));
  portable_storage from_json;
  ASSERT_TRUE(from_json.load_from_json(json)) << json;

  storage_tests::every_kind_record back;
  ASSERT_TRUE(back.load(from_json));
  EXPECT_TRUE(back == rec);
  portable_storage again;
  ASSERT_TRUE(back.store(again));
  std::string binary_again;
  ASSERT_TRUE(again.store_to_binary(binary_again));
  // JSON text does not record integer widths: a uint8_t 255 is just 255. The binary forms match
  // because storing the reloaded record writes each field in its declared type again. Comparing as
  // hex keeps a failure readable.
  EXPECT_EQ(to_hex(binary_again), to_hex(binary));
}
