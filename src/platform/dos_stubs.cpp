// Temporary neutral definitions of the DOS services so that every subsystem
// links while the real file layer is written.
#include "platform/dos.h"

namespace kelm::platform {

// Answers each DOS service with a fixed result, keeping no state and touching no host file. Calls
// that would open or create something hand back handle -1, and calls that take a handle report
// kDosInvalidHandle. Results passed through pointers are still set in nearly all of them, so
// callers read defined values. The drive queries agree on a single drive, number 2, which is C.
bool ConfigureDos(const HostOptions&, std::string*) { return true; }
// Fails even for names on C, and leaves the host path untouched.
DosError MapDosPath(const char*, std::string*) { return kDosInvalidDrive; }
DosError DosOpen(const char*, DosAccess, DosHandle* h) { *h = -1; return kDosFileNotFound; }
DosError DosCreate(const char*, DosHandle* h) { *h = -1; return kDosAccessDenied; }
DosError DosCreateNew(const char*, DosHandle* h) { *h = -1; return kDosAccessDenied; }
DosError DosCreateTemp(const char*, std::string*, DosHandle* h) { *h = -1; return kDosAccessDenied; }
DosError HostOpenRead(const char*, DosHandle* h) { *h = -1; return kDosFileNotFound; }
DosError DosClose(DosHandle) { return kDosInvalidHandle; }
DosError DosRead(DosHandle, void*, uint32_t, uint32_t* d) { *d = 0; return kDosInvalidHandle; }
DosError DosWrite(DosHandle, const void*, uint32_t, uint32_t* d) { *d = 0; return kDosInvalidHandle; }
DosError DosSeek(DosHandle, int64_t, DosSeekFrom, uint32_t* p) { *p = 0; return kDosInvalidHandle; }
DosError DosFileSize(DosHandle, uint32_t* s) { *s = 0; return kDosInvalidHandle; }
DosError DosSetSize(DosHandle, uint32_t) { return kDosInvalidHandle; }
DosError DosFlush(DosHandle) { return kDosInvalidHandle; }
DosError DosLockRegion(DosHandle, uint32_t, uint32_t) { return kDosInvalidHandle; }
DosError DosUnlockRegion(DosHandle, uint32_t, uint32_t) { return kDosInvalidHandle; }
DosError DosDelete(const char*) { return kDosFileNotFound; }
DosError DosRename(const char*, const char*) { return kDosFileNotFound; }
DosError DosGetAttributes(const char*, uint16_t* a) { *a = 0; return kDosFileNotFound; }
DosError DosMakeDirectory(const char*) { return kDosAccessDenied; }
DosError DosRemoveDirectory(const char*) { return kDosPathNotFound; }
DosError DosChangeDirectory(const char*) { return kDosPathNotFound; }
// Succeeds with an empty string, the form a drive at its root has.
DosError DosGetCurrentDirectory(int, std::string* d) { d->clear(); return kDosOk; }
int DosGetCurrentDrive() { return 2; }
void DosSetCurrentDrive(int) {}
int DosMappedDriveCount() { return 1; }
bool DosDriveMapped(int drive) { return drive == 2; }
std::string DosDriveRoot(int) { return "."; }
// Reports success with zero bytes, so callers see a full disk and not a bad drive.
DosError DosDiskSpace(int, uint64_t* f, uint64_t* t) { *f = *t = 0; return kDosOk; }
// The null state tells of no search in progress, so DosFindClose has nothing to release.
DosError DosFindFirst(const char*, uint16_t, DosFindData* d) { d->state = nullptr; return kDosNoMoreFiles; }
DosError DosFindNext(DosFindData*) { return kDosNoMoreFiles; }
void DosFindClose(DosFindData* d) { d->state = nullptr; }
DosError PrinterOpen(const char*, DosHandle* h) { *h = -1; return kDosAccessDenied; }
CountryInfo GetCountryInfo() { return CountryInfo{0, '-', ':'}; }
// False means that nothing was started; the status is set to -1 as well.
bool RunCommand(const char*, int* s) { *s = -1; return false; }
bool ReplaceProcess(const std::string&) { return false; }

}  // namespace kelm::platform
