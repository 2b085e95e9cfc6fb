// The data set the interoperability tests and benchmarks share with the peer
// programs (tests/peers): a dBASE III table PEER.DBF drawn from a MINSTD
// stream, so that every program that builds it gets the same bytes.
//
// Table: NAME C 20, CITY C 15, AMOUNT N 12.2, BORN D 8, ACTIVE L 1 (record
// length 57, header length 193). Record k = 1..N draws, in this order:
// 2 + r(3) syllables for the name; r(4) == 0 upper-cases the whole name,
// otherwise its first letter only; a city; cents = r(200000000) - 20000000;
// day = r(33000), BORN being 1920-01-01 plus day days; ACTIVE T when r(2) is 1.
// Seek targets use their own seed: names upper-cased (no style draw),
// amounts and days drawn as for a record.
#ifndef KELM_TESTS_SUPPORT_PEER_DATA_H_
#define KELM_TESTS_SUPPORT_PEER_DATA_H_

#include <cstdint>
#include <string>

namespace kelm::test {

inline constexpr uint32_t kPeerDataSeed = 20261222;
inline constexpr uint32_t kPeerSeekSeed = 4242;
inline constexpr double kJulian19200101 = 2422325;   // day number of BORN's day 0

// MINSTD: s = s * 48271 mod 2^31-1; R(n) is the new s mod n.
struct Minstd {
  uint64_t s;
  uint32_t R(uint32_t n) {
    s = s * 48271 % 2147483647;
    return uint32_t(s % n);
  }
};

// A name of 2-4 syllables, lower case, as drawn for a record or a seek.
std::string DrawPeerName(Minstd& g);
// Cents as the AMOUNT field shows them: [-]int.cc.
std::string PeerAmountText(int64_t cents);
// YYYYMMDD of 1920-01-01 plus day days.
std::string PeerDateText(uint32_t day);

// The whole table of records records, in dBASE III layout with its end mark.
std::string PeerDataFile(int32_t records, uint32_t seed = kPeerDataSeed);

}  // namespace kelm::test

#endif  // KELM_TESTS_SUPPORT_PEER_DATA_H_
