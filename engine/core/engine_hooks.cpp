// The engine object's replaceable services: the block cipher, buffer
// compression and the splitting of texts into full-text index words. Each
// calls the host's hook when one is set and otherwise the built-in routine
// (Blowfish, zlib, the word splitter).
//
// Relies on: blowfish.h, compression.h, text_index_words.h; engine errors.
// Must never: leave a cipher context mid-chain after a buffer (every buffer
// starts from a fresh chain), or let a compression failure escape as anything
// but 15001/15002.
#include "engine/core/engine_hooks.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/support/blowfish.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

// The cast holds only for a block that CryptoInit allocated without a hook, and the assert can
// check no more than a pointer and a size. The cipher hooks therefore belong together: a host that
// makes its own context must also supply the block and reset hooks, or its block reaches this
// cast.
TBlowfishContext& Blowfish(TCipherContext& context) {
  assert(context.data() != nullptr && context.size() == kBlowfishContextSize);
  return *static_cast<TBlowfishContext*>(context.data());
}

// A context stores its block as void*, so the deleter has to restore the type before delete. It
// pairs with the new in CryptoInit.
void FreeBlowfish(void* data) {
  delete static_cast<TBlowfishContext*>(data);
}

}  // namespace

// ---- Cipher

TCipherContext TDataEngine::CryptoInit(const uint8_t* key, size_t key_length) const {
  TCipherContext context;
  // The hook gets an empty context and fills it by move assignment. From then on the context frees
  // the block with whatever deleter the hook gave.
  if (Hooks.OnCryptoInit) {
    Hooks.OnCryptoInit(key, key_length, context);
    return context;
  }
  auto* blowfish = new TBlowfishContext{};
  BlowfishInit(*blowfish, key, key_length);
  return TCipherContext(blowfish, sizeof(TBlowfishContext), &FreeBlowfish);
}

void TDataEngine::EncryptBlock(TCipherContext& context, uint8_t* block) const {
  if (Hooks.OnEncryptBlock)
    Hooks.OnEncryptBlock(context.data(), block);
  else
    BlowfishEncryptCBC(Blowfish(context), block);
}

void TDataEngine::DecryptBlock(TCipherContext& context, uint8_t* block) const {
  if (Hooks.OnDecryptBlock)
    Hooks.OnDecryptBlock(context.data(), block);
  else
    BlowfishDecryptCBC(Blowfish(context), block);
}

void TDataEngine::CryptoReset(TCipherContext& context) const {
  if (Hooks.OnCryptoReset)
    Hooks.OnCryptoReset(context.data());
  else
    BlowfishResetChain(Blowfish(context));
}

void TDataEngine::EncryptBuffer(TCipherContext& context, uint8_t* buffer, size_t length) const {
  // The whole-buffer routine serves only when neither the block step nor the reset is hooked. With
  // just one of them set, the loop below runs and EncryptBlock and CryptoReset each choose hook or
  // built-in on their own.
  if (!Hooks.OnEncryptBlock && !Hooks.OnCryptoReset) {
    BlowfishEncryptBuffer(Blowfish(context), buffer, length);
    return;
  }
  try {
    // Whole blocks only: with 8-byte blocks a length of 20 transforms offsets 0 and 8 and leaves
    // the last 4 bytes as they were. Writing the test as offset plus block size avoids a
    // subtraction that would wrap for a length below one block.
    for (size_t offset = 0; offset + kBlowfishBlockSize <= length; offset += kBlowfishBlockSize)
      EncryptBlock(context, buffer + offset);
  } catch (...) {
    // A hook that throws halfway leaves the chain advanced. Resetting before the rethrow lets the
    // next buffer on this context start fresh.
    CryptoReset(context);
    throw;
  }
  CryptoReset(context);
}

// Mirrors EncryptBuffer, including the handling of a short tail, so both directions transform the
// same bytes of a given length.
void TDataEngine::DecryptBuffer(TCipherContext& context, uint8_t* buffer, size_t length) const {
  if (!Hooks.OnDecryptBlock && !Hooks.OnCryptoReset) {
    BlowfishDecryptBuffer(Blowfish(context), buffer, length);
    return;
  }
  try {
    for (size_t offset = 0; offset + kBlowfishBlockSize <= length; offset += kBlowfishBlockSize)
      DecryptBlock(context, buffer + offset);
  } catch (...) {
    CryptoReset(context);
    throw;
  }
  CryptoReset(context);
}

// ---- Compression

void TDataEngine::CompressBuffer(const void* in, size_t in_length, uint8_t level,
                                 std::vector<uint8_t>& out) const {
  bool done = false;
  try {
    if (Hooks.OnCompress) {
      out.clear();
      Hooks.OnCompress(static_cast<const uint8_t*>(in), in_length, level, out);
      done = true;
    } else {
      done = ZlibCompressBuffer(in, in_length, level, out);
    }
  } catch (...) {
    done = false;
  }
  // Raised outside the try block, because the catch-all above would swallow the engine error.
  // Partial output is dropped first, so a caller that handles the error finds an empty vector.
  if (!done) {
    out.clear();
    RaiseError(MOVARI_COMPRESS);
  }
}

void TDataEngine::DecompressBuffer(const void* in, size_t in_length,
                                   std::vector<uint8_t>& out) const {
  bool done = false;
  try {
    if (Hooks.OnDecompress) {
      out.clear();
      Hooks.OnDecompress(static_cast<const uint8_t*>(in), in_length, out);
      // A hook is not told the limit, so its result is measured afterwards; exactly
      // MaxDecompressedSize bytes still pass. The built-in routine takes the limit as an argument.
      done = out.size() <= MaxDecompressedSize;
    } else {
      done = ZlibDecompressBuffer(in, in_length, MaxDecompressedSize, out);
    }
  } catch (...) {
    done = false;
  }
  if (!done) {
    out.clear();
    RaiseError(MOVARI_UNCOMPRESS);
  }
}

// ---- Text index

void TDataEngine::GetDefaultTextIndexParams(std::vector<std::string>& stop_words, CharSet& space,
                                            CharSet& include) const {
  stop_words = DefaultTextIndexStopWords();
  space = DefaultTextIndexSpaceSet();
  include = DefaultTextIndexIncludeSet();
}

void TDataEngine::SplitTextIndexWords(std::string_view table_name, std::string_view field_name,
                                      bool wildcard, bool count, const CharSet& include,
                                      const CharSet& space, TTextIndexWordList& words,
                                      std::string_view text) const {
  if (!Hooks.OnTextIndexTokenFilter) {
    // The qualification is needed: inside the member, the plain name would find the member itself
    // instead of the free function.
    kt7::SplitTextIndexWords(text, wildcard, count, include, space, words);
    return;
  }
  kt7::SplitTextIndexWords(
      text, wildcard, count, include, space, words,
      [&](std::string_view word) { return DoTextIndexTokenFilter(table_name, field_name, word); });
}

// The returned view points either at the caller's text or into storage. Both must outlive its use,
// and storage must not change meanwhile.
std::string_view TDataEngine::DoTextIndexFilter(std::string_view table_name,
                                                std::string_view field_name, std::string_view text,
                                                std::string& storage) const {
  if (!Hooks.OnTextIndexFilter) return text;
  try {
    storage.assign(text);
    Hooks.OnTextIndexFilter(table_name, field_name, storage);
    return storage;
  } catch (...) {
    // A failing hook may have left storage half edited, so the untouched input is indexed instead.
    return text;
  }
}

bool TDataEngine::DoTextIndexTokenFilter(std::string_view table_name, std::string_view field_name,
                                         std::string_view word) const {
  if (!Hooks.OnTextIndexTokenFilter) return true;
  try {
    // Starts as true, so a hook that leaves the flag alone keeps the word. A hook that throws
    // keeps it too.
    bool include = true;
    Hooks.OnTextIndexTokenFilter(table_name, field_name, word, include);
    return include;
  } catch (...) {
    return true;
  }
}

}  // namespace kt7
