// Index block buffers shared by every open index: the path from the current
// block to the root, the cache list of blocks the path has left, eviction,
// and the block-level steps the tree operations are made of.
#ifndef KELM_DB_BLOCK_CACHE_H_
#define KELM_DB_BLOCK_CACHE_H_

#include <cstdint>

#include "convert/little_endian.h"
#include "db/ndx.h"

namespace kelm::db {

// Bytes read at offset of handle (a failed seek or read gives -1).
int32_t NdxReadAt(platform::DosHandle handle, int64_t offset, void* buffer, uint32_t length);
// True when all length bytes were written at offset.
bool NdxWriteAt(platform::DosHandle handle, int64_t offset, const void* buffer, uint32_t length);

inline BlockBuffer* Block(int16_t slot) { return static_cast<BlockBuffer*>(SlotAt(BlockPool, slot)); }
// The key count, read as the signed number it is.
inline int16_t KeyCount(const BlockBuffer& block) { return int16_t(convert::ReadLe16(block.image)); }
inline void SetKeyCount(BlockBuffer& block, int16_t k) { convert::WriteLe16(block.image, uint16_t(k)); }
inline uint8_t* EntryAt(BlockBuffer& block, const NdxFile& index, int32_t i) {
  return block.image + 4 + i * NdxEntrySize(index);
}
inline int32_t EntryChild(const uint8_t* entry) { return convert::ReadLeSigned32(entry); }
inline int32_t EntryRecord(const uint8_t* entry) { return convert::ReadLeSigned32(entry + 4); }
// A block is interior when the child number of its entry 0 is positive.
inline bool IsLeaf(const BlockBuffer& block) { return convert::ReadLeSigned32(block.image + 4) <= 0; }

// Slot of the current block of index n, null when it is not positioned.
BlockBuffer* CurrentBlock(const NdxFile& index);

// A new slot below the current block, which becomes current; -1.
int16_t BlockGet(int16_t n);
// Child slot, now current; -1 at a leaf; -2 read error or a bad block; -3 no slot.
int16_t BlockDown(int16_t n, int direction);
// Parent slot, now current; -1 at the root; -2 not positioned.
int16_t BlockUp(int16_t n);
// Positions moved within the current block.
int32_t BlockSkip(int16_t n, int32_t count);
// As NdxSearch, within the current block (the root when not positioned).
int16_t BlockSearch(int16_t n, const void* value);
// 0, or -1 after error 703.
int16_t BlockWrite(int16_t n, int16_t slot);
// Inserts entry at the current position of the current block: 0 / -1.
int16_t BlockInsert(int16_t n, const uint8_t* entry);
// Removes the entry at the current position: the entries left, 0 when the
// block emptied, -1 not positioned.
int16_t BlockRemove(int16_t n);

// Value against the stored key: numeric indexes compare doubles, character
// ones KeyCompare over length bytes.
int CompareValueToKey(const NdxFile& index, const void* value, const uint8_t* key, size_t length);
// How a stored key answers a search for value (NdxSearch): 0 found, 1 a
// partial match (the key begins with the text), -1 neither.
int16_t SearchMatch(const NdxFile& index, const void* value, const uint8_t* key);

}  // namespace kelm::db

#endif  // KELM_DB_BLOCK_CACHE_H_
