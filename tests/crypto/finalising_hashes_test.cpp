// The four finalising hashes of the slow hash: BLAKE-256, Grøstl-256, JH-256, Skein-512-256.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/blake256.h"
#include "crypto/groestl.h"
#include "crypto/jh.h"
#include "crypto/skein.h"
#include "string_tools.h"

namespace {

// Runs four 256-bit hashes against fixed digests and compares them as lowercase hex. Small
// adapters give the hashes one signature, bytes in and hex out, so the same table loops can drive
// each of them by function pointer. The tests cover text vectors, lengths around the 64-byte
// block, lengths that end inside a byte, and other digest sizes including refused ones. The
// partial-byte test bypasses the adapters, since those take whole bytes, and calls the hashes with
// a bit count.
std::string hex(const uint8_t* p, size_t n) {
  return keel::string_tools::buff_to_hex_nodelimer(std::string(reinterpret_cast<const char*>(p), n));
}

const uint8_t* bytes(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

// The four under one calling form: bytes in, 32 bytes out.
std::string blake(const uint8_t* d, size_t n) {
  uint8_t out[32];
  // This one takes the output first and a length in bytes; the other three take the input first
  // and a length in bits.
  crypto::blake256_hash(out, d, n);
  return hex(out, 32);
}
std::string groestl(const uint8_t* d, size_t n) {
  uint8_t out[32];
  // The length is passed in bits, computed in 64 bits: 200 bytes becomes 1600.
  crypto::groestl(d, 8 * uint64_t{n}, out);
  return hex(out, 32);
}
std::string jh(const uint8_t* d, size_t n) {
  uint8_t out[32];
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns a string. A failed call is reported and the digest comparison still runs.
  EXPECT_EQ(0, crypto::jh_hash(256, d, 8 * uint64_t{n}, out));
  return hex(out, 32);
}
std::string skein(const uint8_t* d, size_t n) {
  uint8_t out[32];
  EXPECT_EQ(0, crypto::skein_hash(256, d, 8 * uint64_t{n}, out));
  return hex(out, 32);
}

struct text_case {
  std::string (*fn)(const uint8_t*, size_t);
  const char* name;
  // A std::string and not a C string, because some messages consist of zero bytes and need their
  // length kept.
  std::string text;
  const char* digest;
};

TEST(finalising_hashes, published_vectors) {
  const std::string fox = "The quick brown fox jumps over the lazy dog";
  const text_case cases[] = {
      {blake, "blake", "", "716f6e863f744b9ac22c97ec7b76ea5f5908bc5b2f67c61510bfc4751384ea7a"},
      {blake, "blake", std::string(1, '\0'), "0ce8d4ef4dd7cd8d62dfded9d4edb0a774ae6a41929a74da23109e8f11139c87"},
      {blake, "blake", std::string(72, '\0'), "d419bad32d504fb7d44d460c42c5593fe544fa4c135dec31e21bd9abdcc22d41"},
      {blake, "blake", fox, "7576698ee9cad30173080678e5965916adbb11cb5245d386bf1ffda1cb26c9d7"},
      {groestl, "groestl", "", "1a52d11d550039be16107f9c58db9ebcc417f16f736adb2502567119f0083467"},
      {groestl, "groestl", fox, "8c7ad62eb26a21297bc39c2d7293b4bd4d3399fa8afab29e970471739e28b301"},
      {groestl, "groestl", fox + ".", "f48290b1bcacee406a0429b993adb8fb3d065f4b09cbcdb464a631d4a0080aaf"},
      {jh, "jh", "", "46e64619c18bb0a92a5e87185a47eef83ca747b8fcc8e1412921357e326df434"},
      {jh, "jh", fox, "6a049fed5fc6874acfdc4a08b568a4f8cbac27de933496f031015b38961608a0"},
      {skein, "skein", "", "39ccc4554a8b31853b9de7a1fe638a24cce6b35a55f2431009e18780335d2621"},
      {skein, "skein", fox, "b3250457e05d3060b1a4bbc1428bc75a3f525ca389aeab96cfa34638d96e492a"},
      {skein, "skein", fox + ".", "41e829d7fca71c7d7154ed8fc8a069f274dd664ae0ed29d365d919f4e575eebb"},
  };
  // The size comes from the string object; strlen would turn the messages of 1 and 72 zero bytes
  // into empty ones.
  for (const auto& c : cases)
    EXPECT_EQ(c.fn(bytes(c.text.data()), c.text.size()), c.digest) << c.name << " of " << c.text.size() << " bytes";
}

TEST(finalising_hashes, other_digest_lengths) {
  // Sized for the longest digest written here, 512 bits. Shorter ones fill only the front, so each
  // comparison names its own byte count, such as 224 / 8 = 28.
  uint8_t out[64];
  ASSERT_EQ(0, crypto::jh_hash(224, bytes(""), 0, out));
  EXPECT_EQ(hex(out, 28), "2c99df889b019309051c60fecc2bd285a774940e43175b76b2626630");
  ASSERT_EQ(0, crypto::jh_hash(512, bytes(""), 0, out));
  EXPECT_EQ(hex(out, 64),
            "90ecf2f76f9d2c8017d979ad5ab96b87d58fc8fc4b83060f3f900774faa2c8fabe69c5f4ff1ec2b61d6b316941cedee117fb04b1f4c5b"
            "c1b919ae841c50eec4f");
  ASSERT_EQ(0, crypto::skein_hash(512, bytes(""), 0, out));
  EXPECT_EQ(hex(out, 64),
            "bc5b4c50925519c290cc634277ae3d6257212395cba733bbad37a4af0fa06af41fca7903d06564fea7a2d3730dbdb80c1f85562dfcc07"
            "0334ea4d1d9e72cba7a");

  // Refused lengths write nothing.
  for (int bad : {0, 1, 160, 255, 257, 1024}) {
    // Refilled for each value, so a stray write is pinned on the length that caused it.
    std::memset(out, 0x5A, sizeof(out));
    // Refusal is reported as 2. The list includes 255 and 257, the neighbours of a valid length,
    // and 1024, which JH refuses though Skein accepts it below. The input length of 24 bits is the
    // three bytes of the text.
    EXPECT_EQ(2, crypto::jh_hash(bad, bytes("abc"), 24, out)) << bad;
    for (uint8_t b : out) ASSERT_EQ(b, 0x5A);
  }
  for (int bad : {0, -8}) {
    std::memset(out, 0x5A, sizeof(out));
    // Negative lengths must be turned away before they are used as a size.
    EXPECT_EQ(2, crypto::skein_hash(bad, bytes("abc"), 24, out)) << bad;
    for (uint8_t b : out) ASSERT_EQ(b, 0x5A);
  }

  // Past 512 bits the Skein-1024 state is used: exactly the digest's bytes are written.
  uint8_t wide[136];
  std::memset(wide, 0x5A, sizeof(wide));
  ASSERT_EQ(0, crypto::skein_hash(1024, bytes(""), 0, wide));
  // 1024 bits are 128 bytes, so the last 8 of the 136 act as a guard that must keep the fill.
  for (size_t i = 128; i < sizeof(wide); ++i) ASSERT_EQ(wide[i], 0x5A);
  EXPECT_NE(hex(wide, 64), hex(out, 64));
}

struct length_case {
  size_t length;
  const char* digest;
};

// Lengths around the 64-byte block and the 200-byte Keccak state the slow hash passes, against
// an independent computation that pads the whole message by the designs' formulas. Byte i of
// the message is i mod 256.
void check_lengths(std::string (*fn)(const uint8_t*, size_t), const char* name, std::vector<length_case> cases) {
  // Lengths in the tables may not exceed 256, the size of this buffer; the longest in use is 200.
  std::vector<uint8_t> msg(256);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i);
  // EXPECT lets the loop go on after a mismatch, so the report shows which lengths fail, which
  // tells a padding error from a broken core.
  for (const auto& c : cases) EXPECT_EQ(fn(msg.data(), c.length), c.digest) << name << " of " << c.length << " bytes";
}

TEST(finalising_hashes, blake_around_the_block) {
  // The padding ends in an 8-byte length, which leaves 56 bytes in the last block. At 55 the one
  // remaining byte holds both the first and the last padding bit; at 56 the padding spills into a
  // second block. 63, 64 and 65 cross the block edge itself, and 127 and 128 meet it again one
  // block later.
  check_lengths(blake, "blake", {
      {55, "d7ec78bc615d99e41d371cf6401449969144b5f789bde014a9aeafd8987257f2"},
      {56, "26ca422697c9fabc642129b1a5669be07fb0a3c31f14f1c7859e048ad5958e44"},
      {63, "cfce445066d35322557b432540bd2f0af4caf9f426568236d9944426a5df792a"},
      {64, "4432b2c1e983b0c326583516920f3949c2acf5d85a99353601228cab40c867bc"},
      {65, "106cdd00dc14e257b1130d026b9fcc2c5ecbaae08fec13af0002ad6054c7bbd5"},
      {127, "1446de0b1bc379c8b05fef5b9af281f322904af57c217351057cc955fd89d58a"},
      {128, "70a7b33d6d251c06757362fa717d0b19ceb0ebdccf48300a98156b5bb6b8c9a5"},
      {200, "c4d944c2b1c00a8ee627726b35d4cd7fe018de090bc637553cc782e25f974cba"},
  });
}

TEST(finalising_hashes, groestl_around_the_block) {
  // An 8-byte block counter closes the padding, so 55 bytes still fit one block and 56 take two.
  check_lengths(groestl, "groestl", {
      {55, "a2bbd209981d8e092deb8909433a9fc40c63738e1a5ba2d80f30d691205d422e"},
      {56, "373a1ecc579afc93bf0fe2140f57dab5aa57bd43a265b5c3c615732cd420dbf5"},
      {63, "03843d92c44a2b28c27105e6c3597cd5e9a1aebbda2001a0e25ad85a4b392ecf"},
      {64, "aa3f0b70ae7e022644ed5bd29af4f66e2e9ebd10ef98bf50cd4680ac5ef1aaf4"},
      {65, "b2f93ea152c7c399ff4d3d764c6685001181f968556214068dbe7809a930c319"},
      {127, "d96c5e968666767ef9d2d05039c38e8c2de112d69212101d066c53d22b846bf5"},
      {128, "6104770b492dca83e79464556cf947d853f369c4e47298cf81da8d8d39341cc0"},
      {200, "5e4874941276bacd43cf9f5078a5d620143b0b105f633f44d65ed13d27f6a849"},
  });
}

TEST(finalising_hashes, jh_around_the_block) {
  // JH adds at least 512 bits of padding, so 55, 56, 63 and 64 bytes all come to two blocks and 65
  // bytes to three. The step to watch here is from 64 to 65.
  check_lengths(jh, "jh", {
      {55, "f52460ad1c2742277ca28dc8ced246425a67fad6dc2bd920e9620a916b347f40"},
      {56, "3ebd4dce13fcd789e1de67c1d0f6d6779976c4ae24a267074487005425deece7"},
      {63, "1b724e00805bcc0deeae3c81c64a8f60841c4625c7a95727f5fad0d3dcf9a37e"},
      {64, "e8bab989ea39692776ef278a4752f8e1359d78a8332e030b82297453eef03d1d"},
      {65, "0d2f641c0ada62154a1a396a4551779f512a28404010b8014dcf1827424c0d2c"},
      {127, "904409d5fdd733854f29fc0e66e1456b7b8caf3b49ae73f41add74b960a3b832"},
      {128, "08094d28155b7fca66fc98b9b25ec682a36a806d0e8193c1737d973e8bcbd86b"},
      {200, "4ae8dbb5ad87640ff66f125380d25d3c691464d9690eaa2df577e5fe11c7b76b"},
  });
}

TEST(finalising_hashes, skein_around_the_block) {
  // Skein appends no length field, so the message blocks change only at multiples of 64: 64 bytes
  // make one full final block, 65 make two and 200 make four. A full last block must be held back
  // until it is known to be the last, which 64 and 128 exercise.
  check_lengths(skein, "skein", {
      {55, "134ce47cb3351389cc617d1cf588ed4553ac3576a70c06a6123b059ae0101dfb"},
      {56, "fc57abfc0abc65cc9f8174da33b8bfa03c4d16d370d7e8bd0c46567a0f7ab733"},
      {63, "0ab1f6e8f596723d192a197879aefcbaed57cd1fcc6ec47e85a13bf723f02382"},
      {64, "b66c7c0d5804ed58954673c02d0a610c4d26bc787c3484133600c482ba453c6d"},
      {65, "98af47219a7de9a6e48a260d455a36238efa84d65fbbc02dbe5bdfe98a5a09d7"},
      {127, "3cc0f016aba289d1d01aa35ce43faa73dc330701b35ffd0db1d269b63f8afc6c"},
      {128, "4d4180df1e71bc917db92d0110888e7607886ce2a19dfbda63d660149af6a9ed"},
      {200, "4469617682c766627aa08384cb41502a0288c711a6cc15c1a5f8016310e5b552"},
  });
}

struct bits_case {
  // Counts bits, not bytes, and must not be a multiple of 8 for the check on unused bits to mean
  // anything.
  uint64_t bits;
  const char* digest;
};

// Bit lengths with a trailing partial byte, against the same independent computation; the bits
// below the length in the last byte are ignored. Byte i of the message is 0xA5 ^ i.
void check_bits(int (*fn)(const uint8_t*, uint64_t, uint8_t*), const char* name, std::vector<bits_case> cases) {
  // The longest case, 1599 bits, reaches into byte 199, so both the message and the altered byte
  // lie inside the buffer.
  std::vector<uint8_t> msg(300);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(0xA5 ^ i);
  for (const auto& c : cases) {
    uint8_t out[32];
    // Stops at a refused call, because the digest buffer would then be uninitialised.
    ASSERT_EQ(0, fn(msg.data(), c.bits, out));
    EXPECT_EQ(hex(out, 32), c.digest) << name << " of " << c.bits << " bits";

    std::vector<uint8_t> noisy = msg;
    // Message bits fill a byte from the top, so the mask covers the low, unused ones. For 9 bits
    // it is 0xFF >> 1 = 0x7F in byte 1, leaving the top bit alone; for 1599 bits it is 0x01 in
    // byte 199. The XOR flips each unused bit, so the input is sure to differ.
    noisy[c.bits / 8] ^= static_cast<uint8_t>(0xFF >> (c.bits % 8));
    uint8_t out2[32];
    ASSERT_EQ(0, fn(noisy.data(), c.bits, out2));
    // Compared with the same expected digest as the unchanged message, so both runs must agree and
    // be right.
    EXPECT_EQ(hex(out2, 32), c.digest) << name << " of " << c.bits << " bits, unused bits set";
  }
}

TEST(finalising_hashes, partial_bytes) {
  // The comma operator makes the lambda return 0 after the call, to fit the int signature
  // check_bits expects. 447 bits is the longest message that fits one block here: 447 + 1 padding
  // bit + 64 counter bits = 512.
  check_bits([](const uint8_t* d, uint64_t n, uint8_t* o) { return crypto::groestl(d, n, o), 0; }, "groestl", {
      {1, "23ba9c1a963c85b2fab4cb86b023f7e09a81e92df00de72c0bd09217d3d5c64c"},
      {7, "22b25449d937a81f71e5ad5462ecc50a415f5a5d7c2a917f32e0c72319e8f3e5"},
      {9, "b21c0d5921c457aaed47355cc2de09da9ff3ac3433d9bb601485e3e214cb377f"},
      {447, "5bd6b0da0958089f87e6bdcd55d84697083c8092ae3e5563e043b2f1d8458f49"},
      {511, "2d964a5b83c6aee8982d64b6b089cf6dd1bc86df30a369c7aea72982cb7f45ff"},
      {513, "23450eda614ff66e2409bd55a21aac9f88120a482dd97923368893d8e6089fdc"},
      {1599, "52b4e8019389bb20aadf7639d10d3965bc7ac8d277f903fd75aebedd06ee6e88"},
  });
  // Captures nothing, so it converts to the plain function pointer check_bits takes; the digest
  // length is fixed at 256 inside.
  check_bits([](const uint8_t* d, uint64_t n, uint8_t* o) { return crypto::jh_hash(256, d, n, o); }, "jh", {
      {1, "d59b0b5cceb9449b29d8696703ff2088210e81e291eac66331504096620ea212"},
      {7, "772f4563d037244bb7d711e244686e7792a6656effc429413b3c762573322c9d"},
      {9, "b7cd8c6d8adea387ceb8b10cc813b2ec0de5a56a664bf1af6f39d90128b88195"},
      {447, "9d74d9c639c0b62cba9d97a4b43f6ffb4cbb33eef97e404e510eae9bef1d8a51"},
      {511, "5ca8d8f2cf9a838054bb7c0a1ddf8365baf8b0e42b9d92c5e0105fa79732d848"},
      {513, "78516096e3ab5e1ab6ed726e5dc38b1ed6ab2bcda9f67ba82149fc4d73f386fe"},
      {1599, "858c0f62137b50d053e8b083b7749ba03d4f644898be22eabc4d80c5c6b9e8ed"},
  });
  // 511 and 513 bits lie either side of the 512-bit block, so the partial byte falls once at the
  // end of the first block and once at the start of the second.
  check_bits([](const uint8_t* d, uint64_t n, uint8_t* o) { return crypto::skein_hash(256, d, n, o); }, "skein", {
      {1, "a5615090d29a6329dc7404049d07b3209cb5576f162787f7b9dba400c1239a35"},
      {7, "2e2fe9795e8226de6cda25507a6606d9d41bc2b8655d43d5c9981b48ec894041"},
      {9, "97d01e7593a92b498147fbf59d6c10c377574d553c24309407d53c95538bfac1"},
      {447, "8ef031d9a389f89459b24ebc440c43446e998f7f116655315cae40560c1447cb"},
      {511, "9ce0a7cf751e49c042335e698e5271d1eca2991abd76f26e1082a7046fe3995f"},
      {513, "12a0822e479c992e15e8ac0eb9434b3bd7aa68ca8fbbdb131317809f96eb614e"},
      {1599, "fb437c683f0523684e667b5eaad9c55c0098370e5f77fbe516a0d3dd0e4caa32"},
  });
}

}  // namespace
