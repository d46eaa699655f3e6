#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cache_image.h"
#include "crypto/hash.h"
#include "file_io_utils.h"
#include "reference_chacha.h"
#include "storages/portable_storage.h"
#include "string_tools.h"
#include "wallet/secure_wipe.h"
#include "wallet/wallet2.h"
#include "wallet/wallet_errors.h"
#include "wallet_test_support.h"

using tools::wallet2;
using namespace wallet_tests;

namespace {

std::string read_file(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(keel::file_io_utils::load_file_to_string(path, bytes)) << path;
  return bytes;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

template <class T>
std::string bytes_of(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

unsigned mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
  return st.st_mode & 07777;
}

// The keys file as its format gives it: 8 bytes of IV, a varint length, the enciphered document,
// nothing after it. Fails the test on any other shape.
struct decoded_keys_file {
  std::string iv, document;
};

decoded_keys_file decode_keys_file(const std::string& file, const std::string& password) {
  decoded_keys_file out;
  EXPECT_GE(file.size(), 9u);
  out.iv = file.substr(0, 8);
  size_t at = 8;
  uint64_t length = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char byte = static_cast<unsigned char>(file.at(at++));
    length |= uint64_t(byte & 0x7f) << shift;
    if (!(byte & 0x80)) break;
  }
  EXPECT_EQ(file.size(), at + length) << "nothing may follow the enciphered document";
  crypto::hash key;
  crypto::cn_slow_hash(password.data(), password.size(), key);
  out.document = reference_chacha(8, file.substr(at, length), bytes_of(key), out.iv, 0);
  return out;
}

// The keys file of a document, enciphered under the password with the IV, in the format's shape.
std::string encode_keys_file(const std::string& document, const std::string& password, const std::string& iv) {
  crypto::hash key;
  crypto::cn_slow_hash(password.data(), password.size(), key);
  std::string file = iv;
  uint64_t length = document.size();
  for (; length > 0x7f; length >>= 7) file += static_cast<char>((length & 0x7f) | 0x80);
  file += static_cast<char>(length);
  return file + reference_chacha(8, document, bytes_of(key), iv, 0);
}

class keys_file : public ::testing::Test {
protected:
  void SetUp() override { m_old_umask = ::umask(022); }
  void TearDown() override { ::umask(m_old_umask); }

  scratch_dir dir;
  const std::string path = dir.path("w");

private:
  mode_t m_old_umask = 0;
};

}  // namespace

TEST_F(keys_file, bytes_decode_by_the_format_into_the_account_document) {
  wallet2 w;
  w.generate(path, "correct horse");
  const dravenholt::account_keys& keys = w.get_account().get_keys();

  const decoded_keys_file decoded = decode_keys_file(read_file(path + ".keys"), "correct horse");
  keel::serialization::portable_storage stg;
  ASSERT_TRUE(stg.load_from_binary(decoded.document));
  auto section = stg.open_section("m_keys", nullptr, false);
  ASSERT_NE(nullptr, section);
  auto address = stg.open_section("m_account_address", section, false);
  ASSERT_NE(nullptr, address);
  std::string spend_pub, view_pub, spend_sec, view_sec;
  uint64_t created = 0;
  ASSERT_TRUE(stg.get_value("m_spend_public_key", spend_pub, address));
  ASSERT_TRUE(stg.get_value("m_view_public_key", view_pub, address));
  ASSERT_TRUE(stg.get_value("m_spend_secret_key", spend_sec, section));
  ASSERT_TRUE(stg.get_value("m_view_secret_key", view_sec, section));
  ASSERT_TRUE(stg.get_value("m_creation_timestamp", created, nullptr));
  EXPECT_EQ(bytes_of(keys.m_account_address.m_spend_public_key), spend_pub);
  EXPECT_EQ(bytes_of(keys.m_account_address.m_view_public_key), view_pub);
  EXPECT_EQ(bytes_of(keys.m_spend_secret_key), spend_sec);
  EXPECT_EQ(bytes_of(keys.m_view_secret_key), view_sec);
  EXPECT_EQ(w.get_account().get_createtime(), created);

  // The file opens again with the password and gives the same account.
  wallet2 again;
  again.load(path, "correct horse");
  EXPECT_EQ(keys.m_spend_secret_key, again.get_account().get_keys().m_spend_secret_key);
  EXPECT_EQ(keys.m_view_secret_key, again.get_account().get_keys().m_view_secret_key);
  EXPECT_EQ(w.get_account().get_createtime(), again.get_account().get_createtime());
}

TEST_F(keys_file, every_file_gets_a_new_iv) {
  wallet2 a, b;
  a.generate(dir.path("a"), "pw");
  b.generate(dir.path("b"), "pw");
  EXPECT_NE(read_file(dir.path("a.keys")).substr(0, 8), read_file(dir.path("b.keys")).substr(0, 8));
}

TEST_F(keys_file, wrong_password_is_refused_and_the_file_is_kept) {
  {
    wallet2 w;
    w.generate(path, "");  // the empty password is a password like any other
  }
  const std::string before = read_file(path + ".keys");
  for (const std::string& wrong : {std::string(" "), std::string("x"), std::string(1, 0)}) {
    wallet2 w;
    EXPECT_THROW(w.load(path, wrong), tools::error::invalid_password);
  }
  EXPECT_EQ(before, read_file(path + ".keys"));
  wallet2 w;
  EXPECT_NO_THROW(w.load(path, ""));
}

// The password is proven by the keys it deciphers: a document that parses is not enough. Each
// secret key must give the public key stored beside it.
TEST_F(keys_file, secret_keys_that_do_not_give_their_public_keys_are_an_invalid_password) {
  {
    wallet2 w;
    w.generate(path, "pw");
  }
  const std::string file = read_file(path + ".keys");
  const decoded_keys_file decoded = decode_keys_file(file, "pw");
  dravenholt::account_base other;
  other.generate();
  struct key_case {
    const char* name;
    const char* entry;
    std::string value;
  };
  const key_case cases[] = {
      {"another account's spend key", "m_spend_secret_key", bytes_of(other.get_keys().m_spend_secret_key)},
      {"another account's view key", "m_view_secret_key", bytes_of(other.get_keys().m_view_secret_key)},
  };
  for (const key_case& c : cases) {
    SCOPED_TRACE(c.name);
    keel::serialization::portable_storage stg;
    ASSERT_TRUE(stg.load_from_binary(decoded.document));
    ASSERT_TRUE(stg.set_value(c.entry, c.value, stg.open_section("m_keys", nullptr, false)));
    std::string document;
    ASSERT_TRUE(stg.store_to_binary(document));
    write_file(path + ".keys", encode_keys_file(document, "pw", decoded.iv));
    wallet2 w;
    EXPECT_THROW(w.load(path, "pw"), tools::error::invalid_password);
  }
  // The encoder is the format's: the file as generated, re-encoded, loads.
  write_file(path + ".keys", encode_keys_file(decoded.document, "pw", decoded.iv));
  EXPECT_EQ(file, read_file(path + ".keys"));
  wallet2 w;
  EXPECT_NO_THROW(w.load(path, "pw"));
}

TEST_F(keys_file, cut_or_extended_files_do_not_parse) {
  {
    wallet2 w;
    w.generate(path, "pw");
  }
  const std::string good = read_file(path + ".keys");
  struct shape_case {
    const char* name;
    std::string bytes;
  };
  const shape_case cases[] = {
      {"one byte appended", good + "x"},
      {"cut inside the cipher data", good.substr(0, good.size() - 1)},
      {"cut inside the length", good.substr(0, 9)},
      {"cut inside the iv", good.substr(0, 5)},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path + ".keys", c.bytes);
    wallet2 w;
    try {
      w.load(path, "pw");
      ADD_FAILURE() << "loaded";
    } catch (const tools::error::wallet_internal_error& e) {
      EXPECT_EQ("internal error: failed to deserialize \"" + path + ".keys\"", std::string(e.what()));
    }
  }
}

TEST_F(keys_file, missing_keys_file_is_not_found) {
  wallet2 w;
  try {
    w.load(path, "pw");
    FAIL() << "loaded";
  } catch (const tools::error::file_not_found& e) {
    EXPECT_EQ(path + ".keys", e.file());
  }
}

TEST_F(keys_file, generate_never_overwrites_a_wallet) {
  write_file(path + ".keys", "precious");
  {
    wallet2 w;
    try {
      w.generate(path, "pw");
      FAIL() << "generated";
    } catch (const tools::error::file_exists& e) {
      EXPECT_EQ(path + ".keys", e.file());
    }
  }
  EXPECT_EQ("precious", read_file(path + ".keys"));
  EXPECT_EQ(std::vector<std::string>{"w.keys"}, dir.names());

  // A cache file alone is refused first, and nothing is written.
  scratch_dir other;
  write_file(other.path("w"), "cache");
  wallet2 w;
  try {
    w.generate(other.path("w"), "pw");
    FAIL() << "generated";
  } catch (const tools::error::file_exists& e) {
    EXPECT_EQ(other.path("w"), e.file());
  }
  EXPECT_EQ(std::vector<std::string>{"w"}, other.names());
}

namespace {
// A file that another program puts in place while generate writes the keys file, after generate
// looked whether the wallet's files were there.
std::string g_raced_file;
int racing_sync(int fd) {
  if (!g_raced_file.empty()) {
    write_file(g_raced_file, "precious");
    g_raced_file.clear();
  }
  return ::fsync(fd);
}
}  // namespace

TEST_F(keys_file, generate_never_replaces_a_file_that_appears_while_it_writes) {
  struct race_case {
    const char* name;
    std::string raced;
    std::vector<std::string> names_after;
  };
  const race_case cases[] = {
      {"the keys file", path + ".keys", {"w.keys"}},
      // The keys file is written by then; the cache that appeared stays as it is.
      {"the cache file", path, {"w", "w.address.txt", "w.keys"}},
  };
  for (const race_case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : dir.names()) ::unlink(dir.path(name).c_str());
    g_raced_file = c.raced;
    const auto old_sync = keel::file_io_utils::set_sync_call(&racing_sync);
    wallet2 w;
    try {
      w.generate(path, "pw");
      ADD_FAILURE() << "generated";
    } catch (const tools::error::file_save_error& e) {
      EXPECT_EQ(c.raced, e.file());
    }
    keel::file_io_utils::set_sync_call(old_sync);
    EXPECT_TRUE(g_raced_file.empty()) << "the keys file was written without a sync";
    EXPECT_EQ("precious", read_file(c.raced));
    EXPECT_EQ(c.names_after, dir.names());
  }
}

TEST_F(keys_file, generate_writes_three_files_private_ones_for_the_owner_only) {
  wallet2 w;
  w.generate(path, "pw");
  EXPECT_EQ((std::vector<std::string>{"w", "w.address.txt", "w.keys"}), dir.names());
  EXPECT_EQ(0600u, mode_of(path + ".keys"));
  EXPECT_EQ(0600u, mode_of(path));
  EXPECT_EQ(w.get_account().get_public_address_str(), read_file(path + ".address.txt"));
  w.store();
  EXPECT_EQ(0600u, mode_of(path));
  // A cache file that was readable by others before is replaced by an owner-only one.
  ::chmod(path.c_str(), 0644);
  w.store();
  EXPECT_EQ(0600u, mode_of(path));
}

namespace {
std::vector<std::string> g_wiped;
void recording_wipe(const void* data, size_t size) { g_wiped.emplace_back(static_cast<const char*>(data), size); }

// The regions wiped while run runs, as they were just before each wipe.
std::vector<std::string> wipes_during(const std::function<void()>& run) {
  g_wiped.clear();
  const tools::wipe_observer old_observer = tools::set_wipe_observer(&recording_wipe);
  run();
  tools::set_wipe_observer(old_observer);
  return std::move(g_wiped);
}

// What a keys file operation deciphers or enciphers does not outlive it: the cipher key, the
// whole account document and the secret keys put into it or read out of it are each wiped.
void expect_keys_file_secrets_wiped(const std::vector<std::string>& wiped, wallet2& w, const std::string& path,
                                    const std::string& password) {
  const auto times_wiped = [&](const std::string& bytes) { return std::count(wiped.begin(), wiped.end(), bytes); };
  EXPECT_EQ(1, times_wiped(decode_keys_file(read_file(path + ".keys"), password).document));
  // Each secret key as the document's entry and as the copy it was written or read through.
  EXPECT_EQ(2, times_wiped(bytes_of(w.get_account().get_keys().m_spend_secret_key)));
  EXPECT_EQ(2, times_wiped(bytes_of(w.get_account().get_keys().m_view_secret_key)));
  // Once as the hash it is made of, once as the key.
  crypto::hash key;
  crypto::cn_slow_hash(password.data(), password.size(), key);
  EXPECT_EQ(2, times_wiped(bytes_of(key)));
}
}  // namespace

TEST_F(keys_file, load_wipes_the_cipher_key_the_deciphered_document_and_the_secret_keys) {
  {
    wallet2 w;
    w.generate(path, "pw");
  }
  wallet2 w;  // outlives the recording: its own wipe of the keys when it goes is not counted
  const std::vector<std::string> wiped = wipes_during([&] { w.load(path, "pw"); });
  expect_keys_file_secrets_wiped(wiped, w, path, "pw");
}

TEST_F(keys_file, generate_wipes_the_cipher_key_the_enciphered_document_and_the_secret_keys) {
  wallet2 w;
  const std::vector<std::string> wiped = wipes_during([&] { w.generate(path, "pw"); });
  expect_keys_file_secrets_wiped(wiped, w, path, "pw");
}

TEST_F(keys_file, secret_keys_never_reach_the_log) {
  wallet_tests::log_capture capture(4);
  std::string spend, view;
  {
    wallet2 w;
    w.generate(path, "pw");
    spend = bytes_of(w.get_account().get_keys().m_spend_secret_key);
    view = bytes_of(w.get_account().get_keys().m_view_secret_key);
  }
  {
    wallet2 w;
    w.load(path, "pw");
  }
  {
    wallet2 w;
    EXPECT_THROW(w.load(path, "wrong"), tools::error::invalid_password);
  }
  write_file(path + ".keys", read_file(path + ".keys") + "x");
  {
    wallet2 w;
    EXPECT_THROW(w.load(path, "pw"), tools::error::wallet_internal_error);
  }
  const std::string log = capture.all();
  EXPECT_FALSE(log.empty());
  for (const std::string& secret : {spend, view}) {
    EXPECT_EQ(std::string::npos, log.find(secret));
    EXPECT_EQ(std::string::npos, log.find(keel::string_tools::buff_to_hex_nodelimer(secret)));
  }
}
