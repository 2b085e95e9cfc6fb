/*
 * Builds a whole dBASE III table in memory: a header, five field descriptors, fixed-length records
 * and an end mark. PeerDataFile lays out the bytes and draws the values from one Minstd stream,
 * while the other functions turn a draw into the text of a field. Every draw advances the stream,
 * so adding, dropping or reordering one changes all the data after it.
 */
#include "support/peer_data.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace kelm::test {
namespace {

constexpr const char* kSyllables[32] = {"ka",  "lo",  "mi",  "ne",  "ru",   "sa",  "te",  "vo",
                                        "bar", "del", "fin", "gor", "han",  "jes", "kil", "mor",
                                        "nat", "pel", "quin", "ros", "sten", "tor", "ul",  "vik",
                                        "wen", "xa",  "yor", "zed", "an",   "ber", "cor", "dan"};
// Code page 437 bytes.
constexpr const char* kCities[24] = {
    "Berlin", "M\x81nchen", "K\x94ln", "Z\x81rich", "Paris", "Orl\x82" "ans", "Malm\x94",
    "G\x94teborg", "\x8Frhus", "Bergen", "Madrid", "Le\xA2n", "A Coru\xA4" "a", "Lisboa",
    "Roma", "Milano", "Wien", "Gen\x8A" "ve", "Praha", "Krak\xA2w", "Oslo", "London",
    "Dublin", "Ystad"};

struct Field {
  const char* name;
  char type;
  uint8_t width, decimals;
};
constexpr Field kFields[] = {{"NAME", 'C', 20, 0}, {"CITY", 'C', 15, 0}, {"AMOUNT", 'N', 12, 2},
                             {"BORN", 'D', 8, 0}, {"ACTIVE", 'L', 1, 0}};
// One byte for the deletion mark plus the field widths 20 + 15 + 12 + 8 + 1; it must change along
// with kFields.
constexpr int kRecordLength = 57;
constexpr int kHeaderLength = 32 + 32 * 5 + 1;

// Lowest byte first: the header length 193 is stored as C1 00. The bytes must already exist in the
// string.
void PutLittle(std::string& bytes, size_t at, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = char(value >> (8 * i));
}

// Text cut to width and padded with blanks on the left (right) or the right.
std::string Fit(const std::string& text, size_t width, bool right) {
  std::string fitted = text.substr(0, width);
  std::string pad(width - fitted.size(), ' ');
  return right ? pad + fitted : fitted + pad;
}

}  // namespace

std::string DrawPeerName(Minstd& g) {
  std::string name;
  // The syllable count is drawn once, before any syllable. Four syllables of at most four letters
  // make 16, so a name fits its field of 20.
  for (uint32_t k = 2 + g.R(3); k > 0; --k) name += kSyllables[g.R(32)];
  return name;
}

std::string PeerAmountText(int64_t cents) {
  char text[32];
  // The sign is written apart because -5 / 100 is 0 and would lose it; -5 cents gives "-0.05".
  int64_t magnitude = cents < 0 ? -cents : cents;
  std::snprintf(text, sizeof text, "%s%lld.%02lld", cents < 0 ? "-" : "", (long long)(magnitude / 100),
                (long long)(magnitude % 100));
  return text;
}

std::string PeerDateText(uint32_t day) {
  // Civil date of a day count from 1970-01-01 (proleptic Gregorian).
  int64_t z = int64_t(day) - 18263 + 719468;   // 1920-01-01 is day -18263
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Years here start on 1 March, which puts the leap day last. Day 0 gives era 4, year of era 319,
  // day of year 306 and month 10, which is January of the next civil year: 19200101.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld%02lld%02lld", (long long)y, (long long)m, (long long)d);
  return text;
}

std::string PeerDataFile(int32_t records, uint32_t seed) {
  std::string bytes(kHeaderLength, '\0');
  bytes[0] = 0x03;
  bytes[1] = 126;   // last changed 2026-12-22
  bytes[2] = 12;
  bytes[3] = 22;
  PutLittle(bytes, 4, uint32_t(records), 4);
  PutLittle(bytes, 8, kHeaderLength, 2);
  PutLittle(bytes, 10, kRecordLength, 2);
  for (size_t i = 0; i < std::size(kFields); ++i) {
    size_t at = 32 + 32 * i;
    std::memcpy(&bytes[at], kFields[i].name, std::strlen(kFields[i].name));
    bytes[at + 11] = kFields[i].type;
    bytes[at + 16] = char(kFields[i].width);
    bytes[at + 17] = char(kFields[i].decimals);
  }
  bytes[kHeaderLength - 1] = 0x0D;
  Minstd g{seed};
  for (int32_t k = 1; k <= records; ++k) {
    std::string name = DrawPeerName(g);
    if (g.R(4) == 0) {
      for (char& c : name) c = char(std::toupper(uint8_t(c)));
    } else {
      name[0] = char(std::toupper(uint8_t(name[0])));
    }
    std::string city = kCities[g.R(24)];
    // Amounts run from -200000.00 to 1799999.99, at most 10 characters in a field of 12. The draws
    // stand in separate statements because operands within one expression have no fixed order.
    std::string amount = PeerAmountText(int64_t(g.R(200000000)) - 20000000);
    std::string born = PeerDateText(g.R(33000));
    char active = g.R(2) == 1 ? 'T' : 'F';
    // The leading blank marks the record as not deleted.
    bytes += ' ' + Fit(name, 20, false) + Fit(city, 15, false) + Fit(amount, 12, true) + born + active;
  }
  bytes += '\x1A';
  return bytes;
}

}  // namespace kelm::test
