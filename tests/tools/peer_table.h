// The peer data set as a data file: NAME C20, CITY C15 (national letters in
// code page 437), AMOUNT N12.2, BORN D, ACTIVE L, drawn from the MINSTD
// stream every peer program uses, so that files built here and there hold
// the same records.
#ifndef KELM_TESTS_TOOLS_PEER_TABLE_H_
#define KELM_TESTS_TOOLS_PEER_TABLE_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "convert/convert.h"

namespace kelm::test {

inline constexpr const char* kPeerFields = "NAME:C:20,CITY:C:15,AMOUNT:N:12:2,BORN:D,ACTIVE:L";

// The bytes of a data file of `count` records (header date 2026-12-24, no
// code-page mark).
inline std::string PeerTable(int32_t count, uint32_t seed = 20261222) {
  static const char* const kSyllables[32] = {
      "ka", "lo", "mi", "ne", "ru", "sa", "te", "vo", "bar", "del", "fin", "gor", "han", "jes", "kil", "mor",
      "nat", "pel", "quin", "ros", "sten", "tor", "ul", "vik", "wen", "xa", "yor", "zed", "an", "ber", "cor", "dan"};
  static const char* const kCities[24] = {
      "Berlin", "M\x81nchen", "K\x94ln", "Z\x81rich", "Paris", "Orl\x82" "ans", "Malm\x94", "G\x94teborg",
      "\x8Frhus", "Bergen", "Madrid", "Le\xA2n", "A Coru\xA4" "a", "Lisboa", "Roma", "Milano",
      "Wien", "Gen\x8A" "ve", "Praha", "Krak\xA2w", "Oslo", "London", "Dublin", "Ystad"};
  uint64_t state = seed;
  auto draw = [&](uint32_t n) {
    state = state * 48271 % 2147483647;
    return uint32_t(state % n);
  };
  std::string file(32, '\0');
  file[0] = 0x03;
  file[1] = char(126);
  file[2] = 12;
  file[3] = 24;
  for (int i = 0; i < 4; ++i) file[size_t(4 + i)] = char(uint32_t(count) >> (8 * i));
  file[8] = char(193);
  file[10] = 57;
  const struct { const char* name; char type; int width, decimals; } kFields[5] = {
      {"NAME", 'C', 20, 0}, {"CITY", 'C', 15, 0}, {"AMOUNT", 'N', 12, 2}, {"BORN", 'D', 8, 0}, {"ACTIVE", 'L', 1, 0}};
  for (const auto& field : kFields) {
    std::string d(32, '\0');
    d.replace(0, std::string(field.name).size(), field.name);
    d[11] = field.type;
    d[16] = char(field.width);
    d[17] = char(field.decimals);
    file += d;
  }
  file += '\r';
  const int32_t base = convert::DmyToJulian(1, 1, 1920);
  for (int32_t k = 0; k < count; ++k) {
    std::string name;
    uint32_t syllables = 2 + draw(3);
    for (uint32_t s = 0; s < syllables; ++s) name += kSyllables[draw(32)];
    if (draw(4) == 0) {
      for (char& c : name) c = char(c - 'a' + 'A');
    } else {
      name[0] = char(name[0] - 'a' + 'A');
    }
    std::string city = kCities[draw(24)];
    int64_t cents = int64_t(draw(200000000)) - 20000000;
    char amount[32];
    std::snprintf(amount, sizeof(amount), "%s%lld.%02lld", cents < 0 ? "-" : "", static_cast<long long>((cents < 0 ? -cents : cents) / 100),
                  static_cast<long long>((cents < 0 ? -cents : cents) % 100));
    double day = double(base + int32_t(draw(33000)));
    char born[16];
    convert::dbl2dat(born, &day);
    char record[128];
    std::snprintf(record, sizeof(record), " %-20s%-15s%12s%.8s%c", name.c_str(), city.c_str(), amount, born,
                  draw(2) == 1 ? 'T' : 'F');
    file += record;
  }
  file += '\x1A';
  return file;
}

}  // namespace kelm::test

#endif  // KELM_TESTS_TOOLS_PEER_TABLE_H_
