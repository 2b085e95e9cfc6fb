// Fixture for index tests: a data file of people, indexes built over it,
// keys added by hand, walks in index order and the tree checker.
#ifndef KELM_TESTS_DB_NDX_FIXTURE_H_
#define KELM_TESTS_DB_NDX_FIXTURE_H_

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "db/block_cache.h"
#include "db/ndx.h"
#include "db/ndx_check.h"
#include "db_test_util.h"

namespace kelm::test {

class NdxTest : public DbTest {
 protected:
  void TearDown() override {
    db::SetKeyCompareExact(true);
    db::SetSortBudget(64u << 20);
    DbTest::TearDown();
  }

  // PEOPLE.DBF: NAME C8, AMOUNT N10.2, BORN D; record i from 1 has the
  // values the functions give.
  void MakePeople(int32_t count, const std::function<std::string(int32_t)>& name,
                  const std::function<double(int32_t)>& amount = nullptr,
                  const std::function<std::string(int32_t)>& born = nullptr) {
    area = CreateAndOpen("PEOPLE", {Spec("NAME", 'C', 8), Spec("AMOUNT", 'N', 10, 2), Spec("BORN", 'D', 8)});
    ASSERT_GE(area, 0);
    for (int32_t i = 1; i <= count; ++i) AppendPerson(i, name, amount, born);
  }
  void AppendPerson(int32_t i, const std::function<std::string(int32_t)>& name,
                    const std::function<double(int32_t)>& amount = nullptr,
                    const std::function<std::string(int32_t)>& born = nullptr) {
    char money[32];
    std::snprintf(money, sizeof(money), "%.2f", amount ? amount(i) : double(i));
    Append({name(i), money, born ? born(i) : "20000101"});
  }

  // The key of record r for index n, copied.
  std::string KeyOf(int16_t n, int32_t r) {
    EXPECT_EQ(db::DbfGo(r), 0);
    const uint8_t* key = db::NdxEvalKey(n);
    EXPECT_NE(key, nullptr);
    if (key == nullptr) return std::string();
    std::string copy(reinterpret_cast<const char*>(key), size_t(db::NdxKeyLength(*db::Ndx(n))));
    copy.push_back('\0');
    return copy;
  }
  // Adds the keys of records from..to to index n by hand; expects added or present.
  void AddKeys(int16_t n, int32_t from, int32_t to) {
    for (int32_t r = from; r <= to; ++r) {
      std::string key = KeyOf(n, r);
      int16_t added = db::NdxAddKey(n, key.data(), r);
      ASSERT_TRUE(added == 0 || added == 2) << "record " << r << " gave " << added;
    }
  }

  // Faults the checker finds in name after the engine wrote everything out.
  std::string Faults(const char* name = "TEST.NDX") {
    int16_t before = db::SelectArea(area);
    EXPECT_EQ(db::NdxUnlock(-1), 0);
    db::SelectArea(before);
    std::string faults;
    db::NdxCheckResult result;
    // The first few faults tell what is wrong; the rest would drown them.
    bool usable = db::CheckIndexFile(name, area, [](const char* fault, void* context) {
      auto* text = static_cast<std::string*>(context);
      if (text->size() < 600) *text += std::string(fault) + "\n";
    }, &faults, &result);
    if (!usable) return "unusable\n";
    checked = result;
    return faults;
  }

  // Record numbers in index order, from the top.
  std::vector<int32_t> Walk(int16_t n) {
    std::vector<int32_t> records;
    if (db::NdxTop(n) != 0) return records;
    do {
      records.push_back(db::NdxCurrentRecord(n));
    } while (db::NdxSkip(n, 1) == 1);
    return records;
  }
  std::vector<int32_t> WalkBackwards(int16_t n) {
    std::vector<int32_t> records;
    if (db::NdxBottom(n) != 0) return records;
    do {
      records.push_back(db::NdxCurrentRecord(n));
    } while (db::NdxSkip(n, -1) == -1);
    return records;
  }

  // Opens PEOPLE and its index TEST as a program that goes on holding them:
  // walks the index once, expecting `keys` entries, which keeps its blocks,
  // and gives up its locks. The index, or -1.
  int16_t HoldIndexedPeople(size_t keys) {
    area = db::DbfOpen("PEOPLE");
    int16_t index = area < 0 ? -1 : db::NdxOpen("TEST");
    EXPECT_GE(index, 0);
    if (index < 0) return -1;
    EXPECT_EQ(Walk(index).size(), keys);
    EXPECT_EQ(db::NdxUnlock(-1), 0);
    EXPECT_EQ(db::DbfUnlock(-1), 0);
    return index;
  }

  // Header and block views of a file on drive C.
  int32_t HeaderWord32(const std::string& bytes, size_t at) const { return int32_t(Le32(bytes, at)); }
  std::string BlockOf(const std::string& bytes, int32_t block) const {
    return bytes.substr(size_t(block) * 512, 512);
  }
  void Patch(const std::string& name, size_t at, const std::string& bytes) {
    std::string file = Bytes(name);
    file.replace(at, bytes.size(), bytes);
    WriteFile(Host(name), file);
  }

  int16_t area = -1;
  db::NdxCheckResult checked;
};

inline std::string Numbered(const char* prefix, int32_t i) {
  char text[32];
  std::snprintf(text, sizeof(text), "%s%07d", prefix, int(i));
  return text;
}

// Another program on the same files: a child engine, forked before this
// one opens anything, that runs `work` once `before` has run here and exits
// 0 when work succeeded. Returns the child's wait status. With serve_leases
// this process serves lease breaks while it waits, since the child's opens
// wait until it gives its leases back.
inline int RunInChildAfter(const std::function<bool()>& work, const std::function<void()>& before,
                           bool serve_leases = false) {
  int go[2];
  if (pipe(go) != 0) return -1;
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    close(go[1]);
    char byte = 0;
    _exit(read(go[0], &byte, 1) == 1 && work() ? 0 : 3);
  }
  close(go[0]);
  before();
  if (write(go[1], "g", 1) != 1) kill(child, SIGKILL);
  close(go[1]);
  int status = -1;
  pid_t waited;
  if (serve_leases) {
    while ((waited = waitpid(child, &status, WNOHANG)) == 0 || (waited < 0 && errno == EINTR)) {
      platform::ServeLeaseBreaksIfSignalled();
      platform::WaitRealTime(1);
    }
  } else {
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
  }
  return waited == child ? status : -1;
}

inline bool ExitedWell(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

inline std::string Le32Bytes(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char(v >> (8 * i));
  return s;
}

}  // namespace kelm::test

#endif  // KELM_TESTS_DB_NDX_FIXTURE_H_
