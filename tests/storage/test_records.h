// Records with key maps for the tests: the shapes the node's messages take (sync data, node
// data, packed peer entries) and one record with a field of every kind.
#pragma once

#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "serialization/keyvalue_serialization.h"

namespace storage_tests {

#pragma pack(push, 1)
// A 32-byte value carried as a blob, laid out as a hash.
struct hash32 {
  unsigned char data[32];
};
// A 64-byte value carried as a blob, laid out as a signature.
struct signature64 {
  unsigned char data[64];
};
// A packed peer entry: address octets first octet first, port, peer id, last-seen time.
struct peer_entry {
  uint32_t ip;
  uint32_t port;
  uint64_t id;
  int64_t last_seen;
};
// A packed 17-byte connection entry; the incoming flag is the last byte.
struct connection_entry {
  uint32_t ip;
  uint32_t port;
  uint64_t id;
  bool is_income;
};
#pragma pack(pop)
static_assert(sizeof(peer_entry) == 24, "packed peer entries");
static_assert(sizeof(connection_entry) == 17, "packed connection entries");

// Same kind and value, compared through the binary form.
inline bool entries_equal(const keel::serialization::storage_entry& a, const keel::serialization::storage_entry& b) {
  keel::serialization::portable_storage pa, pb;
  pa.set_value("e", a, nullptr);
  pb.set_value("e", b, nullptr);
  std::string ba, bb;
  return pa.store_to_binary(ba) && pb.store_to_binary(bb) && ba == bb;
}

inline bool operator==(const hash32& a, const hash32& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }
inline bool operator==(const peer_entry& a, const peer_entry& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

struct sync_record {
  uint64_t current_height = 0;
  hash32 top_id{};

  KV_MAP_BEGIN()
    KV_MAP_FIELD(current_height)
    KV_MAP_BLOB(top_id)
  KV_MAP_END()
};

struct node_record {
  boost::uuids::uuid network_id{};
  uint64_t local_time = 0;
  uint32_t my_port = 0;
  uint64_t peer_id = 0;

  KV_MAP_BEGIN()
    KV_MAP_BLOB(network_id)
    KV_MAP_FIELD(peer_id)
    KV_MAP_FIELD(local_time)
    KV_MAP_FIELD(my_port)
  KV_MAP_END()
};

struct handshake_record {
  node_record node_data;
  sync_record payload_data;
  std::list<peer_entry> local_peerlist;

  KV_MAP_BEGIN()
    KV_MAP_FIELD(node_data)
    KV_MAP_FIELD(payload_data)
    KV_MAP_BLOB_LIST(local_peerlist)
  KV_MAP_END()
};

struct item_record {
  std::string name;
  uint64_t count = 0;

  KV_MAP_BEGIN()
    KV_MAP_FIELD(name)
    KV_MAP_FIELD(count)
  KV_MAP_END()

  bool operator==(const item_record& o) const { return name == o.name && count == o.count; }
};

// One field of every kind: each base type, a nested record, lists of records and of values,
// a whole entry, a fixed-size blob and a list of blobs.
struct every_kind_record {
  uint64_t u64 = 0;
  uint32_t u32 = 0;
  uint16_t u16 = 0;
  uint8_t u8 = 0;
  int64_t i64 = 0;
  int32_t i32 = 0;
  int16_t i16 = 0;
  int8_t i8 = 0;
  double real = 0;
  bool flag = false;
  std::string text;
  item_record item;
  std::list<item_record> item_list;
  std::vector<item_record> item_vector;
  std::vector<uint64_t> numbers;
  std::list<std::string> texts;
  std::list<bool> flags;
  std::vector<double> reals;
  keel::serialization::storage_entry id;
  hash32 top_id{};
  std::list<hash32> ids;

  KV_MAP_BEGIN()
    KV_MAP_FIELD(u64)
    KV_MAP_FIELD(u32)
    KV_MAP_FIELD(u16)
    KV_MAP_FIELD(u8)
    KV_MAP_FIELD(i64)
    KV_MAP_FIELD(i32)
    KV_MAP_FIELD(i16)
    KV_MAP_FIELD(i8)
    KV_MAP_FIELD_N(real, "double")
    KV_MAP_FIELD(flag)
    KV_MAP_FIELD(text)
    KV_MAP_FIELD(item)
    KV_MAP_FIELD(item_list)
    KV_MAP_FIELD(item_vector)
    KV_MAP_FIELD(numbers)
    KV_MAP_FIELD(texts)
    KV_MAP_FIELD(flags)
    KV_MAP_FIELD(reals)
    KV_MAP_FIELD(id)
    KV_MAP_BLOB(top_id)
    KV_MAP_BLOB_LIST(ids)
  KV_MAP_END()

  bool operator==(const every_kind_record& o) const {
    return u64 == o.u64 && u32 == o.u32 && u16 == o.u16 && u8 == o.u8 && i64 == o.i64 && i32 == o.i32 &&
           i16 == o.i16 && i8 == o.i8 && real == o.real && flag == o.flag && text == o.text && item == o.item &&
           item_list == o.item_list && item_vector == o.item_vector && numbers == o.numbers && texts == o.texts &&
           flags == o.flags && reals == o.reals && entries_equal(id, o.id) && top_id == o.top_id && ids == o.ids;
  }
};

}  // namespace storage_tests
