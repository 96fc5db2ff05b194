// The limited Unicode tables shared by the string methods and the regular
// expressions: case mapping and character classes on one code point.
//
// Below U+0500 (ASCII, Latin-1, Latin Extended-A/B, Greek, Cyrillic) every
// answer is one table read; the tables are built at compile time from the
// range rules. Above it only a handful of ranges matter, tested directly.
#include <array>

#include "vm/strings.h"

namespace {

const uint32_t LOW = 0x500;

enum : uint8_t { C_ALPHA = 1, C_DIGIT = 2, C_SPACE = 4, C_ALNUM = 8 };

constexpr bool in(uint32_t c, uint32_t lo, uint32_t hi) { return c >= lo && c <= hi; }

// Latin Extended-A pairs: capital on the even code point, except the two
// runs where the capital is odd. A few code points have no partner.
constexpr bool latin_a_unpaired(uint32_t c) {
  return c == 304 || c == 305 || c == 312 || c == 329 || c == 376 || c == 383;
}
constexpr bool latin_a_odd_capital(uint32_t c) { return in(c, 313, 328) || in(c, 377, 382); }
// Cyrillic supplement pairs 1120..1279, with the palochka and an odd run.
constexpr bool cyr_unpaired(uint32_t c) { return in(c, 1154, 1161); }

constexpr uint32_t lower_rule(uint32_t c) {
  if (in(c, 65, 90)) return c + 32;
  if (in(c, 192, 222)) return c == 215 ? c : c + 32;
  if (c == 376) return 255;
  if (in(c, 256, 383)) {
    if (latin_a_unpaired(c)) return c;
    if (latin_a_odd_capital(c)) return (c & 1) ? c + 1 : c;
    return c | 1;
  }
  if (in(c, 913, 939)) return c == 930 ? c : c + 32;
  if (c == 902) return 940;
  if (in(c, 904, 906)) return c + 37;
  if (in(c, 1024, 1039)) return c + 80;
  if (in(c, 1040, 1071)) return c + 32;
  if (in(c, 1120, 1279)) {
    if (cyr_unpaired(c)) return c;
    if (c == 1216) return 1231;
    if (in(c, 1217, 1230)) return (c & 1) ? c + 1 : c;
    return c | 1;
  }
  return c;
}

constexpr uint32_t upper_rule(uint32_t c) {
  if (in(c, 97, 122)) return c - 32;
  if (in(c, 224, 254)) return c == 247 ? c : c - 32;
  if (c == 255) return 376;
  if (in(c, 256, 383)) {
    if (latin_a_unpaired(c)) return c;
    if (latin_a_odd_capital(c)) return (c & 1) ? c : c - 1;
    return c & ~1u;
  }
  if (c == 962) return 931;
  if (in(c, 945, 971)) return c - 32;
  if (c == 940) return 902;
  if (in(c, 941, 943)) return c - 37;
  if (in(c, 1072, 1103)) return c - 32;
  if (in(c, 1104, 1119)) return c - 80;
  if (in(c, 1120, 1279)) {
    if (cyr_unpaired(c)) return c;
    if (c == 1231) return 1216;
    if (in(c, 1217, 1230)) return (c & 1) ? c : c - 1;
    return c & ~1u;
  }
  return c;
}

constexpr bool alpha_rule(uint32_t c) {
  if (in(c, 65, 90) || in(c, 97, 122)) return true;
  if (c == 170 || c == 181 || c == 186) return true;
  if (in(c, 192, 591)) return c != 215 && c != 247;
  if (in(c, 880, 1023)) return c != 885 && c != 894 && c != 900 && c != 901 && c != 903;
  if (in(c, 1024, 1327)) return !in(c, 1154, 1161);
  return false;
}

constexpr bool space_rule(uint32_t c) {
  return in(c, 9, 13) || in(c, 28, 32) || c == 133 || c == 160;
}

struct LowTables {
  std::array<int16_t, LOW> to_lower;  // delta
  std::array<int16_t, LOW> to_upper;  // delta
  std::array<uint8_t, LOW> cls;
};

constexpr LowTables build() {
  LowTables t{};
  for (uint32_t c = 0; c < LOW; c++) {
    t.to_lower[c] =
        static_cast<int16_t>(static_cast<int32_t>(lower_rule(c)) - static_cast<int32_t>(c));
    t.to_upper[c] =
        static_cast<int16_t>(static_cast<int32_t>(upper_rule(c)) - static_cast<int32_t>(c));
    uint8_t k = 0;
    if (alpha_rule(c)) k |= C_ALPHA | C_ALNUM;
    if (in(c, 48, 57)) k |= C_DIGIT | C_ALNUM;
    if (c == 178 || c == 179 || c == 185) k |= C_ALNUM;
    if (space_rule(c)) k |= C_SPACE;
    t.cls[c] = k;
  }
  return t;
}

constexpr LowTables T = build();

inline bool high_alpha(uint32_t c) {
  return in(c, 1280, 1327) || in(c, 7680, 8191) || (in(c, 12352, 12543) && c != 12539) ||
         in(c, 19968, 40959) || in(c, 44032, 55203);
}

inline bool high_space(uint32_t c) {
  return c == 5760 || in(c, 8192, 8202) || c == 8232 || c == 8233 || c == 8239 || c == 8287 ||
         c == 12288;
}

}  // namespace

uint32_t uc_lower(uint32_t c) {
  if (c < LOW) return static_cast<uint32_t>(static_cast<int32_t>(c) + T.to_lower[c]);
  if (in(c, 7680, 7935)) return c | 1;
  return c;
}

uint32_t uc_upper(uint32_t c) {
  if (c < LOW) return static_cast<uint32_t>(static_cast<int32_t>(c) + T.to_upper[c]);
  if (in(c, 7680, 7935)) return c & ~1u;
  return c;
}

bool uc_isalpha(uint32_t c) { return c < LOW ? (T.cls[c] & C_ALPHA) != 0 : high_alpha(c); }
bool uc_isdigit(uint32_t c) { return c - 48 < 10; }
bool uc_isalnum(uint32_t c) { return c < LOW ? (T.cls[c] & C_ALNUM) != 0 : high_alpha(c); }
bool uc_isspace(uint32_t c) { return c < LOW ? (T.cls[c] & C_SPACE) != 0 : high_space(c); }
bool uc_isupper(uint32_t c) { return uc_lower(c) != c; }
bool uc_islower(uint32_t c) { return c == 223 || uc_upper(c) != c; }
