// Copies of index blocks kept behind the shared block pool, so that a block
// the pool gave up is copied back from memory instead of read again from the
// file. The store holds at most kBlockStoreBlocks images (4 MiB with their
// tags) for all indexes together, in a fixed table: nothing is allocated.
//
// Validity. A copy is what the file held when it was read or last written by
// this program. It stays valid for exactly as long as the pool's own cached
// blocks do: until another program changes the index, which it does only
// under the index lock and always with the header's change counter moved on,
// so NdxLock sees the change and flushes the index (NdxFlush), and the flush
// forgets the index's copies. Everything else that leaves the file unlike the
// pool's view forgets them too: closing or rebuilding the index, following a
// file that replaced it, a failed block write. Forgetting gives the index a
// new epoch: copies are tagged with the epoch they were made in, so old ones
// never match again and are reused as they age, and forgetting costs nothing.
#ifndef KELM_DB_BLOCK_STORE_H_
#define KELM_DB_BLOCK_STORE_H_

#include <cstdint>

#include "db/ndx.h"

namespace kelm::db {

inline constexpr int32_t kBlockStoreBlocks = 8192;

// Copies the image of block number of the index into image (kNdxBlockSize
// bytes) when the store holds it: true.
bool StoredBlockRead(NdxFile& index, int32_t number, uint8_t* image);
// Keeps a copy of block number as the file now holds it. Interior blocks are
// kept in preference to leaves: a search passes through them all the time.
void StoreBlock(NdxFile& index, int32_t number, const uint8_t* image, bool leaf);
// Forgets every copy of the index's blocks.
void ForgetStoredBlocks(NdxFile& index);

}  // namespace kelm::db

#endif  // KELM_DB_BLOCK_STORE_H_
