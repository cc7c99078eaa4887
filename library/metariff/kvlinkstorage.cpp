// Project links in RIFF and 64-bit RIFF files and from a reader's
// project-link faces.
#include "kvlinkstorage.h"

#include <string.h>

#include "kvbyteorder.h"
#include "kvmemblock.h"
#include "kvriff.h"
#ifdef _WIN32
#include "kverror.h"
#include "kvfmmeta.h"
#include "kvprotectedwrite.h"
#include "kvstr.h"
#endif

// Field access for the loaders: they fill buffers, sizes and bits directly.
struct KvLinkProjectAccess {
  // Each accessor hands back a reference, so the loaders below set bits, the version and the GUID
  // in the record itself rather than in a copy.
  static DWORD& Flags(CKvLinkProjectInfo* r) { return r->m_flags; }
  static DWORD& Version(CKvLinkProjectInfo* r) { return r->m_version; }
  static GUID& Guid(CKvLinkProjectInfo* r) { return r->m_rendererGuid; }
  // The pointer and size of a buffer field by its presence bit.
  static bool Field(CKvLinkProjectInfo* r, DWORD bit, void*** ptr, DWORD** size) {
    // Every string field's WCHAR** is reinterpreted as void**, so one loading path fills text and
    // binary fields alike. The result is true only for the eight buffer fields; the renderer GUID
    // has no buffer and falls to the default, so its callers handle it separately.
    switch (bit) {
      case KVLINK_PROJECTPATH:
        *ptr = reinterpret_cast<void**>(&r->m_projectPath);
        *size = &r->m_projectPathSize;
        return true;
      case KVLINK_COMMANDLINE:
        *ptr = reinterpret_cast<void**>(&r->m_commandLine);
        *size = &r->m_commandLineSize;
        return true;
      case KVLINK_TEMPLATENAME:
        *ptr = reinterpret_cast<void**>(&r->m_templateName);
        *size = &r->m_templateNameSize;
        return true;
      case KVLINK_TEMPLATEDATA:
        *ptr = &r->m_templateData;
        *size = &r->m_templateDataSize;
        return true;
      case KVLINK_APPTEMPLATEDATA:
        *ptr = &r->m_appTemplateData;
        *size = &r->m_appTemplateDataSize;
        return true;
      case KVLINK_CREATORAPPINFO:
        *ptr = reinterpret_cast<void**>(&r->m_creatorAppInfo);
        *size = &r->m_creatorAppInfoSize;
        return true;
      case KVLINK_CREATORAPPWINDOWCLASSNAME:
        *ptr = reinterpret_cast<void**>(&r->m_creatorAppWindowClassName);
        *size = &r->m_creatorAppWindowClassNameSize;
        return true;
      case KVLINK_PROJECTDATA:
        *ptr = &r->m_projectData;
        *size = &r->m_projectDataSize;
        return true;
      default:
        return false;
    }
  }
};

namespace {

using Access = KvLinkProjectAccess;

// Takes the four-character literal with its terminator (hence five chars) and builds the FourCC
// through KVRIFF_FOURCC, at compile time where possible.
constexpr DWORD Four(const char (&s)[5]) { return KVRIFF_FOURCC(s[0], s[1], s[2], s[3]); }

// The version chunk is looked up first on load and written last on save, after every field chunk.
const DWORD kVersionId = Four("splv");
// Both the name an abandoned chunk is renamed to and the id of the filler chunk left after an
// in-place rewrite.
const DWORD kJunk = Four("JUNK");

// The fields in the order they are loaded and saved, with their chunk ids
// and the smallest chunk size that is loaded.
struct FieldChunk {
  // A presence bit from kvlinkproject.h; it selects the record field through
  // KvLinkProjectAccess::Field.
  DWORD bit;
  DWORD id;
  const GUID* guid;
  // A chunk smaller than this is treated as absent, not as an error.
  DWORD minSize;    // RIFF
  DWORD minSize64;  // 64-bit RIFF
  // In 64-bit files a missing or too-small chunk for such a field fails the whole load as corrupt;
  // RIFF files never require a field.
  bool required64;
};

// Template data comes before app template data, which matters: app template data is loaded and
// saved only when template data is present, and the loader checks that bit while walking this
// table. Project path needs at least 3 bytes and command line at least 2; the renderer GUID is
// checked for exactly 16 elsewhere.
const FieldChunk kFields[] = {
    {KVLINK_PROJECTPATH, Four("splp"), &KVLINK64_PROJECTPATH, 3, 3, true},
    {KVLINK_COMMANDLINE, Four("spcl"), &KVLINK64_COMMANDLINE, 2, 2, true},
    {KVLINK_RENDERERGUID, Four("sprg"), &KVLINK64_RENDERERGUID, 16, 16, false},
    {KVLINK_TEMPLATENAME, Four("srtn"), &KVLINK64_TEMPLATENAME, 1, 1, false},
    {KVLINK_TEMPLATEDATA, Four("srtd"), &KVLINK64_TEMPLATEDATA, 1, 1, false},
    {KVLINK_APPTEMPLATEDATA, Four("srat"), &KVLINK64_APPTEMPLATEDATA, 1, 1, false},
    {KVLINK_CREATORAPPINFO, Four("spca"), &KVLINK64_CREATORAPPINFO, 1, 1, false},
    {KVLINK_CREATORAPPWINDOWCLASSNAME, Four("spcc"), &KVLINK64_CREATORAPPWINDOWCLASSNAME, 1, 1, false},
    {KVLINK_PROJECTDATA, Four("spem"), &KVLINK64_PROJECTDATA, 1, 1, false},
};

// Deletion order of the ten chunks.
const DWORD kDeleteIds[] = {Four("splv"), Four("spca"), Four("spcc"), Four("splp"), Four("spcl"),
                            Four("spem"), Four("sprg"), Four("srtn"), Four("srtd"), Four("srat")};
// Entry for entry the 64-bit counterpart of kDeleteIds, in the same order.
const GUID* const kDeleteGuids[] = {&KVLINK64_VERSION,      &KVLINK64_CREATORAPPINFO,
                                    &KVLINK64_CREATORAPPWINDOWCLASSNAME, &KVLINK64_PROJECTPATH,
                                    &KVLINK64_COMMANDLINE,  &KVLINK64_PROJECTDATA,
                                    &KVLINK64_RENDERERGUID, &KVLINK64_TEMPLATENAME,
                                    &KVLINK64_TEMPLATEDATA, &KVLINK64_APPTEMPLATEDATA};

// Only the top byte is checked. The version the savers write, bytes 00 01 00 01, reads
// little-endian as 0x01000100, top byte 0x01, so it passes; 0x02000000 would not.
bool VersionAccepted(DWORD v) { return (v & 0xFF000000u) <= 0x01000000u; }

// An absolute seek from the start of the file.
bool SeekTo(HANDLE file, uint64_t pos) { return kvfile::Seek(file, static_cast<int64_t>(pos), FILE_BEGIN); }

// A zero-distance seek from the current position, used only to read that position.
bool Tell(HANDLE file, uint64_t* pos) { return kvfile::Seek(file, 0, FILE_CURRENT, pos); }

// Clamped to 0 when the position lies past the end of the file, so the subtraction cannot wrap.
bool BytesAhead(HANDLE file, uint64_t* ahead) {
  uint64_t pos = 0, l = 0;
  if (!Tell(file, &pos) || !kvfile::Length(file, &l)) return false;
  *ahead = l > pos ? l - pos : 0;
  return true;
}

// A zero-byte write succeeds without calling Write; a short write counts as a failure.
bool WriteExact(HANDLE file, const void* data, DWORD size) {
  DWORD put = 0;
  if (size == 0) return true;
  return kvfile::Write(file, data, size, &put) && put == size;
}

// The end of the RIFF content lies within the file.
bool ContentInFile(HANDLE file, uint64_t end) {
  uint64_t length = 0;
  return kvfile::Length(file, &length) && end <= length;
}

// count must be at most 8; callers pass 1 or a pad of 0 to 7 bytes.
bool WriteZeros(HANDLE file, DWORD count) {
  static const BYTE zeros[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  return WriteExact(file, zeros, count);
}

// Reads the chunk data at the current position into a new buffer field.
// The buffer holds four zero bytes more than the chunk, so a text field
// without its terminator (even of an odd byte count) still ends in one;
// the recorded size is the chunk's. The size is checked against the file before allocating.
HRESULT LoadBuffer(HANDLE file, CKvLinkProjectInfo* info, DWORD bit, DWORD size, bool wide64) {
  uint64_t ahead = 0;
  // A chunk size that claims more bytes than remain in the file is refused before allocating, and
  // the 0xFFFFFFF0 cap keeps size + 4 below the DWORD limit.
  if (!BytesAhead(file, &ahead) || size > ahead || size > 0xFFFFFFF0u) return KV_E_READ;
  void** ptr = nullptr;
  DWORD* fieldSize = nullptr;
  // Reached only for a bit with no buffer field, which kFields never passes here.
  if (!Access::Field(info, bit, &ptr, &fieldSize)) return E_UNEXPECTED;
  void* p = kvblock::Alloc(size + 4);
  if (!p) return E_OUTOFMEMORY;
  // The chunk size serves as both the byte count and the bound.
  HRESULT hr = wide64 ? riff64_ReadDataBounded(file, p, size, size) : riff_ReadDataBounded(file, p, size, size);
  if (FAILED(hr)) {
    kvblock::Free(p);
    return KV_E_READ;
  }
  // The old buffer is released only once the read has succeeded, so a failed read leaves the field
  // as it was.
  kvblock::Free(*ptr);
  *ptr = p;
  *fieldSize = size;
  Access::Flags(info) |= bit;
  return S_OK;
}

// Finds a top-level chunk by restarting at the body with the content size
// as the bound. S_OK with *size, 0x8004E00A when absent.
HRESULT FindRiff(HANDLE file, DWORD body, DWORD content, DWORD id, DWORD* size) {
  // Each lookup restarts at the body with the full content size as its bound, so chunks are found
  // regardless of their order in the file.
  riff_RestoreLocation(file, body);
  DWORD remaining = content;
  return riff_FindChunkHeader(file, id, size, &remaining);
}

HRESULT FindRiff64(HANDLE file, uint64_t body, uint64_t content, const GUID& id, DWORD* size) {
  HRESULT hr = riff64_RestoreLocation(file, body);
  if (FAILED(hr)) return hr;
  // remaining is signed, so content sizes beyond INT64_MAX are clamped instead of turning
  // negative.
  int64_t remaining = content > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(content);
  uint64_t full = 0;
  hr = riff64_FindChunkHeader(file, id, &full, &remaining);
  // Only the low 32 bits of the size are used.
  *size = static_cast<DWORD>(full);
  return hr;
}

// Releases every buffer loaded so far (FreeMemory keeps the GUID and version), so a failed load
// leaves no stray buffers, then passes the code through.
HRESULT ReleaseWith(CKvLinkProjectInfo* info, HRESULT hr) {
  info->FreeMemory();
  return hr;
}

// Shared by both formats: read the file header and note where the body begins, check the version
// chunk, then load each field in kFields order.
template <bool Is64>
HRESULT LoadInfo(HANDLE file, CKvLinkProjectInfo* info, int* loaded) {
  if (!info || !loaded) return E_INVALIDARG;
  *loaded = 0;
  uint64_t body = 0, content = 0;
  HRESULT hr;
  // The file ID gives the content size; the position just after it is saved as the body start that
  // every lookup returns to.
  if (Is64) {
    hr = riff64_RestoreLocation(file, 0);
    if (SUCCEEDED(hr)) hr = riff64_ReadFileID(file, &content, nullptr);
    if (FAILED(hr)) return hr;
    riff64_SaveLocation(file, &body);
  } else {
    DWORD c = 0;
    riff_RestoreLocation(file, 0);
    hr = riff_ReadFileID(file, &c, nullptr);
    if (FAILED(hr)) return hr;
    content = c;
    DWORD b = 0;
    riff_SaveLocation(file, &b);
    body = b;
  }
  // Init drops any buffers the record held without releasing them, so the record is expected to
  // hold none on entry.
  info->Init();

  // For RIFF, body and content came from DWORDs, so narrowing them back loses nothing.
  auto find = [&](DWORD id, const GUID* guid, DWORD* size) {
    return Is64 ? FindRiff64(file, body, content, *guid, size)
                : FindRiff(file, static_cast<DWORD>(body), static_cast<DWORD>(content), id, size);
  };

  DWORD size = 0;
  hr = find(kVersionId, &KVLINK64_VERSION, &size);
  // A missing version chunk, or one of any size but 4, rejects the file as corrupt.
  if (FAILED(hr) || size != 4) return ReleaseWith(info, KV_E_CORRUPT);
  BYTE v[4] = {0, 0, 0, 0};
  hr = Is64 ? riff64_ReadDataBounded(file, v, 4, 4) : riff_ReadDataBounded(file, v, 4, 4);
  if (FAILED(hr)) return ReleaseWith(info, KV_E_READ);
  // The version is stored little-endian.
  DWORD version = GetLE32(v);
  if (!VersionAccepted(version)) return ReleaseWith(info, KV_E_VERSION);
  Access::Version(info) = version;

  for (const FieldChunk& f : kFields) {
    // Template data comes earlier in kFields, so its bit is already settled when app template data
    // is reached.
    if (f.bit == KVLINK_APPTEMPLATEDATA && !(Access::Flags(info) & KVLINK_TEMPLATEDATA)) continue;
    hr = find(f.id, f.guid, &size);
    DWORD minSize = Is64 ? f.minSize64 : f.minSize;
    bool present = SUCCEEDED(hr) && size >= minSize;
    // The GUID overrides the minimum-size rule: only a chunk of exactly 16 bytes counts as
    // present.
    if (f.bit == KVLINK_RENDERERGUID) present = SUCCEEDED(hr) && size == sizeof(GUID);
    if (!present) {
      if (Is64 && f.required64) return ReleaseWith(info, KV_E_CORRUPT);
      continue;
    }
    if (f.bit == KVLINK_RENDERERGUID) {
      GUID g;
      hr = Is64 ? riff64_ReadDataBounded(file, &g, sizeof(g), size) : riff_ReadDataBounded(file, &g, sizeof(g), size);
      if (FAILED(hr)) return ReleaseWith(info, KV_E_READ);
      Access::Guid(info) = g;
      Access::Flags(info) |= KVLINK_RENDERERGUID;
      continue;
    }
    hr = LoadBuffer(file, info, f.bit, size, Is64);
    if (FAILED(hr)) return ReleaseWith(info, hr);
  }
  // A 64-bit load that gets here always holds both required fields. A RIFF load reports loaded
  // only when at least one field arrived, so a file with just a valid version chunk returns S_OK
  // with *loaded 0.
  if (Is64 || Access::Flags(info) != 0) *loaded = 1;
  return S_OK;
}

// The fields of a record to save, in order, with their bytes.
struct SaveItem {
  const FieldChunk* chunk;
  const void* data;
  DWORD size;
};

// out must hold an entry for each kFields row; callers pass 10. The entries point into the record,
// not into copies, so the record must stay unchanged until the chunks are written.
int CollectSaveItems(CKvLinkProjectInfo* info, SaveItem* out) {
  int n = 0;
  DWORD flags = Access::Flags(info);
  for (const FieldChunk& f : kFields) {
    if (!(flags & f.bit)) continue;
    // App template data goes only with template data.
    if (f.bit == KVLINK_APPTEMPLATEDATA && !(flags & KVLINK_TEMPLATEDATA)) continue;
    if (f.bit == KVLINK_RENDERERGUID) {
      // The GUID entry points at the record's own GUID member.
      out[n++] = {&f, &Access::Guid(info), sizeof(GUID)};
      continue;
    }
    void** ptr = nullptr;
    DWORD* size = nullptr;
    // The result is not needed: only the GUID lacks a buffer, and it was handled above.
    Access::Field(info, f.bit, &ptr, &size);
    out[n++] = {&f, *ptr, *size};
  }
  return n;
}

}  // namespace

// Loads a project link from a RIFF file into info.
HRESULT KVAPI ProjectLinkRiff_LoadInfo(HANDLE file, CKvLinkProjectInfo* info, int* loaded) {
  return LoadInfo<false>(file, info, loaded);
}

// Loads a project link from a 64-bit RIFF file into info.
HRESULT KVAPI ProjectLinkRiff64_LoadInfo(HANDLE file, CKvLinkProjectInfo* info, int* loaded) {
  return LoadInfo<true>(file, info, loaded);
}

// Replaces chunk id or appends it. *added receives the growth of the RIFF content, which is 0 for
// an in-place rewrite.
HRESULT KVAPI ProjectLinkRiff_WriteChunk(HANDLE file, DWORD id, const void* data, DWORD size, DWORD* added) {
  if (added) *added = 0;
  if (!data && size) return E_INVALIDARG;
  DWORD content = 0;
  riff_RestoreLocation(file, 0);
  HRESULT hr = riff_ReadFileID(file, &content, nullptr);
  if (FAILED(hr)) return hr;
  // The RIFF header holds "RIFF", the size and the form type, 12 bytes in all.
  const uint64_t body = 12;
  DWORD remaining = content, old = 0;
  // When the chunk is found, the file is left just after its header, which the Tell below relies
  // on.
  hr = riff_FindChunkHeader(file, id, &old, &remaining);
  if (FAILED(hr) && hr != KV_E_NOTFOUND) return hr;
  // Payloads are padded to even length: a size of 5 takes 6 bytes.
  uint64_t padNew = static_cast<uint64_t>(size) + (size & 1);
  bool inPlace = false;
  uint64_t filler = 0;  // bytes after the new data that become a JUNK chunk
  uint64_t header = 0;
  if (SUCCEEDED(hr)) {
    uint64_t pos = 0;
    if (!Tell(file, &pos)) return KV_E_READ;
    // The 8-byte header is made of the id and the size.
    header = pos - 8;
    uint64_t padOld = static_cast<uint64_t>(old) + (old & 1), ahead = 0;
    // The old chunk can take the new data when its (whole) payload is as
    // large; what is left over must hold a JUNK header of its own.
    if (BytesAhead(file, &ahead) && padOld <= ahead + (old & 1) && old >= size &&
        (padOld == padNew || padOld - padNew >= 8)) {
      inPlace = true;
      filler = padOld - padNew;
    } else {
      // Too small: the old chunk stays in place as padding.
      if (!SeekTo(file, header) || !WriteExact(file, &kJunk, 4)) return KV_E_WRITE;
    }
  }
  DWORD growth = 0;
  if (inPlace) {
    if (!SeekTo(file, header)) return KV_E_WRITE;
  } else {
    // Growth is rejected when the new content size would exceed the bound checked here.
    if (static_cast<uint64_t>(content) + 8 + padNew > 0xFFFFFFF7u - 4) return KV_E_TOOBIG;
    // A RIFF size that claims more than the file holds would put the chunk
    // past the end, after a gap of undefined bytes.
    if (!ContentInFile(file, body + content)) return KV_E_BADLENGTH;
    // New chunks are appended at the end of the content, body + content.
    if (!SeekTo(file, body + content)) return KV_E_WRITE;
    // Growth is the 8-byte header plus the padded payload: 5 data bytes add 14.
    growth = static_cast<DWORD>(8 + padNew);
  }
  hr = riff_WriteChunkHeader(file, id, size);
  if (FAILED(hr)) return hr;
  if (!WriteExact(file, data, size)) return KV_E_WRITE;
  if ((size & 1) && !WriteZeros(file, 1)) return KV_E_WRITE;
  if (filler) {
    // The JUNK header claims the rest of the old payload, and the bytes under it are left as they
    // were.
    hr = riff_WriteChunkHeader(file, kJunk, static_cast<DWORD>(filler - 8));
    if (FAILED(hr)) return hr;
  }
  if (added) *added = growth;
  // The RIFF size field is raised only when the chunk was appended.
  if (growth) return riff_UpdateRIFFSize(file, growth);
  return S_OK;
}

// The same scheme for 64-bit RIFF: 16-byte GUID ids and 64-bit sizes make 24-byte headers,
// payloads are padded to multiples of 8, and the body starts at byte 40.
HRESULT KVAPI ProjectLinkRiff64_WriteChunk(HANDLE file, const GUID* id, const void* data, uint64_t size,
                                           uint64_t* added) {
  if (added) *added = 0;
  if (!id || (!data && size)) return E_INVALIDARG;
  // Keeps size within a DWORD, so the casts at the write below are exact.
  if (size > 0xFFFFFFF0u) return E_INVALIDARG;
  uint64_t content = 0;
  HRESULT hr = riff64_RestoreLocation(file, 0);
  if (SUCCEEDED(hr)) hr = riff64_ReadFileID(file, &content, nullptr);
  if (FAILED(hr)) return hr;
  const uint64_t body = 40;
  int64_t remaining = content > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(content);
  uint64_t old = 0;
  hr = riff64_FindChunkHeader(file, *id, &old, &remaining);
  if (FAILED(hr) && hr != KV_E_NOTFOUND) return hr;
  // Rounds up to a multiple of 8: 13 gives 16, and 16 stays 16.
  auto round8 = [](uint64_t n) { return (n + 7) & ~uint64_t(7); };
  uint64_t padNew = round8(size);
  bool inPlace = false;
  uint64_t filler = 0, header = 0;
  if (SUCCEEDED(hr)) {
    uint64_t pos = 0, ahead = 0;
    if (!Tell(file, &pos)) return KV_E_READ;
    header = pos - 24;
    // A size within 7 of UINT64_MAX would wrap when rounded, so it is saturated instead.
    uint64_t padOld = old > UINT64_MAX - 7 ? UINT64_MAX : round8(old);
    // Here a leftover must be zero or at least 24, the size of a filler header.
    if (BytesAhead(file, &ahead) && old <= ahead && old >= size && (padOld == padNew || padOld - padNew >= 24)) {
      inPlace = true;
      filler = padOld - padNew;
    } else {
      // Zeroing the old GUID means a later search for id finds only the new chunk.
      static const BYTE zeroId[16] = {0};
      if (!SeekTo(file, header) || !WriteExact(file, zeroId, 16)) return KV_E_WRITE;
    }
  }
  uint64_t growth = 0;
  if (inPlace) {
    if (!SeekTo(file, header)) return KV_E_WRITE;
  } else {
    // Refuses to append when body + content would overflow or would lie past the end of the file.
    if (content > UINT64_MAX - body || !ContentInFile(file, body + content)) return KV_E_BADLENGTH;
    if (!SeekTo(file, body + content)) return KV_E_WRITE;
    growth = 24 + padNew;
  }
  hr = riff64_WriteChunkHeader(file, *id, size);
  if (FAILED(hr)) return hr;
  if (!WriteExact(file, data, static_cast<DWORD>(size))) return KV_E_WRITE;
  // padNew - size is 0 to 7, within WriteZeros' eight bytes.
  if (!WriteZeros(file, static_cast<DWORD>(padNew - size))) return KV_E_WRITE;
  if (filler) {
    GUID none;
    memset(&none, 0, sizeof(none));
    // The filler claims the leftover minus its own 24-byte header.
    hr = riff64_WriteChunkHeader(file, none, filler - 24);
    if (FAILED(hr)) return hr;
  }
  if (added) *added = growth;
  if (growth) return riff64_UpdateRIFFSize(file, static_cast<int64_t>(growth));
  return S_OK;
}

// Each of the ten GUIDs is deleted in kDeleteGuids order; one that is not found is skipped.
// *removed sums the bytes that riff64_DeleteChunk reports.
HRESULT KVAPI ProjectLinkRiff64_DeleteChunks(HANDLE file, uint64_t* removed) {
  if (removed) *removed = 0;
  for (const GUID* g : kDeleteGuids) {
    uint64_t n = 0;
    HRESULT hr = riff64_DeleteChunk(file, *g, &n);
    if (hr == KV_E_NOTFOUND) continue;
    if (FAILED(hr)) return hr;
    if (removed) *removed += n;
  }
  return S_OK;
}

// Validates, deletes every link chunk, writes the fields in kFields order, then writes the
// version. A failure after the deletes returns at once, leaving the chunks written so far in the
// file.
HRESULT KVAPI ProjectLinkRiff_SaveInfo(HANDLE file, CKvLinkProjectInfo* info) {
  if (!info) return E_INVALIDARG;
  if (FAILED(info->Validate())) return KV_E_INVALIDLINK;
  for (DWORD id : kDeleteIds) {
    HRESULT hr = riff_DeleteChunk(file, id, nullptr, FALSE);
    if (FAILED(hr) && hr != KV_E_NOTFOUND) return hr;
  }
  SaveItem items[10];
  int n = CollectSaveItems(info, items);
  for (int i = 0; i < n; ++i) {
    HRESULT hr = ProjectLinkRiff_WriteChunk(file, items[i].chunk->id, items[i].data, items[i].size, nullptr);
    if (FAILED(hr)) return hr;
  }
  // A record with no fields leaves no version chunk, and a later load of such a file reports it as
  // corrupt.
  if (n == 0) return S_OK;
  // Written only after every field, so a save that stops early leaves no version chunk, and the
  // loader then rejects the incomplete link.
  const BYTE version[4] = {0x00, 0x01, 0x00, 0x01};
  return ProjectLinkRiff_WriteChunk(file, kVersionId, version, 4, nullptr);
}

// The 64-bit counterpart of ProjectLinkRiff_SaveInfo, using GUID ids and the 64-bit chunk writer.
HRESULT KVAPI ProjectLinkRiff64_SaveInfo(HANDLE file, CKvLinkProjectInfo* info) {
  if (!info) return E_INVALIDARG;
  if (FAILED(info->Validate())) return KV_E_INVALIDLINK;
  HRESULT hr = ProjectLinkRiff64_DeleteChunks(file, nullptr);
  if (FAILED(hr)) return hr;
  SaveItem items[10];
  int n = CollectSaveItems(info, items);
  for (int i = 0; i < n; ++i) {
    hr = ProjectLinkRiff64_WriteChunk(file, items[i].chunk->guid, items[i].data, items[i].size, nullptr);
    if (FAILED(hr)) return hr;
  }
  if (n == 0) return S_OK;
  const BYTE version[4] = {0x00, 0x01, 0x00, 0x01};
  return ProjectLinkRiff64_WriteChunk(file, &KVLINK64_VERSION, version, 4, nullptr);
}

// ---- readers ----

namespace {

// The size of a stream from its end; the stream is left at its start.
HRESULT StreamSize(IStream* stream, uint64_t* size) {
  // Seeks to the end to learn the size, then back to the start, so the next read begins at byte 0.
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  ULARGE_INTEGER end;
  HRESULT hr = stream->Seek(zero, STREAM_SEEK_END, &end);
  if (FAILED(hr)) return hr;
  hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  *size = end.QuadPart;
  return S_OK;
}

// Reads exactly n bytes (in as many calls as the stream needs).
bool ReadExactly(IStream* stream, void* buf, DWORD n) {
  // A read that returns zero bytes counts as a failure, so a stream shorter than it claims cannot
  // loop forever; more bytes than asked is refused too.
  BYTE* p = static_cast<BYTE*>(buf);
  while (n) {
    ULONG got = 0;
    HRESULT hr = stream->Read(p, n, &got);
    if (FAILED(hr) || got == 0 || got > n) return false;
    p += got;
    n -= got;
  }
  return true;
}

}  // namespace

// With block null, only the size is reported. An empty stream allocates nothing: *block stays
// null, *size 0, S_OK.
HRESULT KVAPI ProjectLinkReadMeta_ReadAll(IStream* stream, void** block, DWORD* size) {
  if (!stream) return E_INVALIDARG;
  if (block) *block = nullptr;
  if (size) *size = 0;
  uint64_t n = 0;
  HRESULT hr = StreamSize(stream, &n);
  if (FAILED(hr)) return hr;
  // Zero bytes follow the data, so the limit keeps that sum in 32 bits.
  if (n >= 0xFFFFFFF0u) return KV_E_STREAMREAD;
  if (n != 0 && block) {
    // Four bytes are allocated beyond the data, as in LoadBuffer.
    void* p = kvblock::Alloc(static_cast<DWORD>(n) + 4);
    if (!p) return E_OUTOFMEMORY;
    if (!ReadExactly(stream, p, static_cast<DWORD>(n))) {
      kvblock::Free(p);
      return KV_E_STREAMREAD;
    }
    *block = p;
  }
  if (size) *size = static_cast<DWORD>(n);
  return S_OK;
}

// Reads min(stream size, bufSize) bytes. *size gets the full stream size, which may exceed
// bufSize, so callers compare it to tell a complete read from a truncated one.
HRESULT KVAPI ProjectLinkReadMeta_ReadFixed(IStream* stream, void* buf, DWORD bufSize, DWORD* size) {
  if (!stream) return E_INVALIDARG;
  if (size) *size = 0;
  uint64_t n = 0;
  HRESULT hr = StreamSize(stream, &n);
  if (FAILED(hr)) return hr;
  if (n > 0xFFFFFFFFu) return KV_E_STREAMREAD;
  DWORD want = n < bufSize ? static_cast<DWORD>(n) : bufSize;
  if (want && !buf) return E_INVALIDARG;
  if (want && !ReadExactly(stream, buf, want)) return KV_E_STREAMREAD;
  if (size) *size = static_cast<DWORD>(n);
  return S_OK;
}

#ifdef _WIN32
// Fills info from the reader's link face, field by field. The extended face is optional and used
// only for the version.
HRESULT KVAPI ProjectLinkReadMeta_LoadInfoFrom(IKvReadMeta* meta, IKvReadProjectLinkMeta* link,
                                               CKvLinkProjectInfo* info) {
  if (!meta || !link || !info) return E_INVALIDARG;
  IKvReadProjectLinkMetaEx* ex = nullptr;
  if (FAILED(meta->QueryInterface(IID_IKvReadProjectLinkMetaEx, reinterpret_cast<void**>(&ex)))) ex = nullptr;

  typedef HRESULT (STDMETHODCALLTYPE IKvReadProjectLinkMeta::*Getter)(IStream**);
  struct {
    DWORD bit;
    Getter get;
  } const order[] = {
      {KVLINK_PROJECTPATH, &IKvReadProjectLinkMeta::GetProjectPath},
      {KVLINK_COMMANDLINE, &IKvReadProjectLinkMeta::GetCommandLine},
      {KVLINK_RENDERERGUID, &IKvReadProjectLinkMeta::GetRendererGuid},
      {KVLINK_TEMPLATENAME, &IKvReadProjectLinkMeta::GetTemplateName},
      {KVLINK_TEMPLATEDATA, &IKvReadProjectLinkMeta::GetTemplateData},
      {KVLINK_APPTEMPLATEDATA, &IKvReadProjectLinkMeta::GetAppTemplateData},
      {KVLINK_CREATORAPPINFO, &IKvReadProjectLinkMeta::GetCreatorAppInfo},
      {KVLINK_CREATORAPPWINDOWCLASSNAME, &IKvReadProjectLinkMeta::GetCreatorAppWindowClassName},
      {KVLINK_PROJECTDATA, &IKvReadProjectLinkMeta::GetProjectData},
  };
  HRESULT hr = S_OK;
  for (const auto& f : order) {
    IStream* stream = nullptr;
    hr = (link->*f.get)(&stream);
    // Not found, or success with no stream, means the field is absent and is not an error.
    if (hr == KV_E_NOTFOUND || (SUCCEEDED(hr) && !stream)) {
      hr = S_OK;
      continue;
    }
    // Any other failure stops the loop; fields already loaded stay in the record.
    if (FAILED(hr)) break;
    if (f.bit == KVLINK_RENDERERGUID) {
      GUID g;
      DWORD n = 0;
      hr = ProjectLinkReadMeta_ReadFixed(stream, &g, sizeof(g), &n);
      stream->Release();
      if (FAILED(hr)) break;
      // A GUID stream of any length but exactly 16 bytes is ignored.
      if (n == sizeof(GUID)) info->SetRendererGuid(g);
      continue;
    }
    void** ptr = nullptr;
    DWORD* size = nullptr;
    Access::Field(info, f.bit, &ptr, &size);
    void* block = nullptr;
    DWORD n = 0;
    hr = ProjectLinkReadMeta_ReadAll(stream, &block, &n);
    stream->Release();
    if (FAILED(hr)) break;
    // The old buffer is released only once the new one has been read in full.
    kvblock::Free(*ptr);
    *ptr = block;
    *size = n;
    Access::Flags(info) |= f.bit;
  }

  // When the extended face gives a version shorter than 4 bytes, the remaining bytes of v keep
  // their default values.
  DWORD version = KVLINK_VERSION;
  if (ex) {
    IStream* stream = nullptr;
    if (SUCCEEDED(ex->GetField(&stream, KVLINK_FIELD_VERSION)) && stream) {
      BYTE v[4] = {0x00, 0x01, 0x00, 0x01};
      DWORD n = 0;
      if (SUCCEEDED(ProjectLinkReadMeta_ReadFixed(stream, v, 4, &n)))
        version = GetLE32(v);
      stream->Release();
    }
    ex->Release();
  }
  Access::Version(info) = version;
  // No field at all gives S_FALSE, unless a read failed. Otherwise a failure wins, and a full read
  // returns the result of Validate.
  if (Access::Flags(info) == 0) return FAILED(hr) ? hr : S_FALSE;
  return SUCCEEDED(hr) ? info->Validate() : hr;
}

// LoadInfoFrom's own result is not used; Validate alone decides. *loaded is set whenever
// validation succeeds, including S_FALSE.
HRESULT KVAPI ProjectLinkReadMeta_LoadInfo(IKvReadMeta* meta, CKvLinkProjectInfo* info, int* loaded) {
  if (!meta || !info || !loaded) return E_INVALIDARG;
  *loaded = 0;
  IKvReadProjectLinkMeta* link = nullptr;
  HRESULT hr = meta->QueryInterface(IID_IKvReadProjectLinkMeta, reinterpret_cast<void**>(&link));
  if (FAILED(hr)) return hr;
  // A QueryInterface that succeeds but yields no pointer returns its success code, with nothing
  // loaded.
  if (!link) return hr;
  ProjectLinkReadMeta_LoadInfoFrom(meta, link, info);
  hr = info->Validate();
  if (SUCCEEDED(hr)) *loaded = 1;
  link->Release();
  return hr;
}

// ---- copies of a reader's link into files ----

namespace {

const DWORD kFormKvpl = KVRIFF_FOURCC('K', 'V', 'P', 'L');
const DWORD kKvpi = KVRIFF_FOURCC('K', 'V', 'P', 'I');
const int kMaxPath = 260;

// Starts a new sidecar: the RIFF header and the "KVPI" chunk naming the
// media file (its name without the folder, in the ANSI code page, with its
// terminating zero).
HRESULT StartSidecar(HANDLE file, const wchar_t* mediaPath) {
  // Everything after the last backslash or slash: "C:\media\take.wav" gives "take.wav".
  const wchar_t* name = mediaPath;
  for (const wchar_t* p = mediaPath; *p; ++p)
    if (*p == L'\\' || *p == L'/') name = p + 1;
  char ansi[kMaxPath];
  int n = KvWideToMultiByte(ansi, name, kMaxPath, CP_ACP);
  // A failed conversion gives an empty name; the chunk then holds only the terminating zero.
  if (n < 0) n = 0;
  // Starts with a RIFF size of 4, the form type alone; the KVPI chunk's bytes are added
  // afterwards.
  HRESULT hr = riff_WriteFileID(file, kFormKvpl, 4);
  if (FAILED(hr)) return hr;
  DWORD written = 0;
  hr = riff_WriteChunk(file, kKvpi, ansi, static_cast<DWORD>(n) + 1, &written);
  if (FAILED(hr)) return hr;
  return riff_UpdateRIFFSize(file, written);
}

template <bool Is64>
HRESULT SaveFromReadMeta(const wchar_t* mediaPath, IKvReadMeta* meta, bool sidecar) {
  // With no reader there is nothing to copy, and that counts as success.
  if (!meta) return S_OK;
  if (!mediaPath || !*mediaPath) return E_INVALIDARG;
  wchar_t target[kMaxPath];
  if (sidecar) {
    HRESULT named = KvFMMeta_CreateMetaName(mediaPath, target, kMaxPath, TRUE);
    if (FAILED(named)) return named;
  } else {
    // The length is checked before wcscpy, so the path with its terminator fits in target.
    if (wcslen(mediaPath) + 1 > static_cast<size_t>(kMaxPath)) return E_INVALIDARG;
    wcscpy(target, mediaPath);
  }

  IKvReadProjectLinkMeta* link = nullptr;
  // A reader without the link face writes nothing and succeeds.
  if (FAILED(meta->QueryInterface(IID_IKvReadProjectLinkMeta, reinterpret_cast<void**>(&link))) || !link)
    return S_OK;
  // The media file itself is never created here: a missing one is an error,
  // not an empty file left behind. An existing file (the media file, or a
  // sidecar already there) is changed through the protected write: a failure
  // leaves it as it was.
  bool created = false, saved = false;
  auto write = [&](const wchar_t* name) -> HRESULT {
    HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              sidecar ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = GetLastError();
    if (file == INVALID_HANDLE_VALUE) return KvErrorHandler_TranslateWin32Error(error);
    // GetLastError is read straight after CreateFileW. With OPEN_ALWAYS, ERROR_ALREADY_EXISTS
    // marks an existing sidecar; anything else means it was just created and needs its header.
    created = sidecar && error != ERROR_ALREADY_EXISTS;
    HRESULT hr = created ? StartSidecar(file, mediaPath) : S_OK;
    if (SUCCEEDED(hr)) {
      CKvLinkProjectInfo info;
      hr = ProjectLinkReadMeta_LoadInfoFrom(meta, link, &info);
      // Only S_OK is saved. S_FALSE, meaning no fields or a validation S_FALSE, becomes success
      // without saving; any failure is returned.
      if (hr == S_OK) {
        hr = Is64 ? ProjectLinkRiff64_SaveInfo(file, &info) : ProjectLinkRiff_SaveInfo(file, &info);
        saved = SUCCEEDED(hr);
      } else if (hr == S_FALSE) {
        hr = S_OK;
      }
    }
    CloseHandle(file);
    return hr;
  };
  // A file marked read-only is refused as its open for writing would be.
  HRESULT hr = kvprotect::Write(target, kvprotect::Reach::kMovesChunks,
                                KvErrorHandler_TranslateWin32Error(ERROR_ACCESS_DENIED), write);
  // A sidecar created here that ended up with no saved link is deleted, so no empty sidecar is
  // left behind.
  if (created && !saved) DeleteFileW(target);
  link->Release();
  return hr;
}

}  // namespace

// Copies the reader's link into the RIFF media file, or into its sidecar when sidecar is set.
HRESULT KVAPI ProjectLinkRiff_SaveFromReadMeta(const wchar_t* mediaPath, IKvReadMeta* meta, BOOL sidecar) {
  return SaveFromReadMeta<false>(mediaPath, meta, sidecar != FALSE);
}

// The 64-bit variant always writes into the media file itself, never a sidecar.
HRESULT KVAPI ProjectLinkRiff64_SaveFromReadMeta(const wchar_t* path, IKvReadMeta* meta) {
  return SaveFromReadMeta<true>(path, meta, false);
}
#endif  // _WIN32
