// The project-link record: field storage in movable global memory, setters
// and getters, stream writers, validation and the project-data list.
#include "kvlinkproject.h"

#include <string.h>

#include "kvbyteorder.h"
#include "kvmemblock.h"
#include "kvmriff.h"
#include "kvwidetext.h"

namespace {

// The project-data buffer is a RIFF list: "LIST" at offset 0, the list's size (little-endian) at
// offset 4, and the form type "spel" at offset 8. The items follow, each an id, a size and the
// data padded to an even length.
const DWORD kList = KVRIFF_FOURCC('L', 'I', 'S', 'T');
const DWORD kSpel = KVRIFF_FOURCC('s', 'p', 'e', 'l');

// Leaves the field as absent: the block is freed, the pointer is null, the size is zero and its
// flag bit is cleared.
template <typename T>
void ReleaseField(DWORD* flags, DWORD bit, T** ptr, DWORD* size) {
  kvblock::Free(*ptr);
  *ptr = nullptr;
  *size = 0;
  *flags &= ~bit;
}

// The old block is released before the new one is allocated, so a failed allocation leaves the
// field empty rather than with its old contents. The flag bit stays cleared even on success;
// callers set it once the block holds data.
template <typename T>
T* AllocField(DWORD* flags, DWORD bit, T** ptr, DWORD* size, DWORD bytes) {
  ReleaseField(flags, bit, ptr, size);
  T* p = static_cast<T*>(kvblock::Alloc(bytes));
  if (!p) return nullptr;
  *ptr = p;
  *size = bytes;
  return p;
}

// Copies a text field into a caller's buffer. The copy never reads past the
// field's recorded size, so a buffer without a terminator is safe.
int CopyTextOut(DWORD flags, DWORD bit, const WCHAR* text, DWORD size, WCHAR* buf, int cch) {
  // A null buffer or a capacity of zero or less is left untouched, and the result is 0.
  if (!buf) return 0;
  if (cch <= 0) return 0;
  // An absent field is returned as an empty string.
  if (!(flags & bit) || !text) {
    buf[0] = 0;
    return 0;
  }
  // The recorded size is in bytes; a trailing odd byte is not counted as a character.
  DWORD chars = size / sizeof(WCHAR);
  // One place is kept for the terminator. For example, with cch 4 and a stored "abcdef" (14 bytes,
  // 7 chars), the copy is "abc" and the result is 3.
  DWORD limit = static_cast<DWORD>(cch - 1);
  DWORD n = 0;
  while (n < limit && n < chars && text[n]) {
    buf[n] = text[n];
    ++n;
  }
  buf[n] = 0;
  return static_cast<int>(n);
}

// The bytes-written count is not asked for, so a short write shows only through the HRESULT that
// the stream returns.
HRESULT WriteField(IStream* stream, const void* data, DWORD size) {
  if (!stream) return E_POINTER;
  return stream->Write(data, size, nullptr);
}

// Finds the item id in a project-data list. On success *item points at the
// item's data and *itemSize is its size, checked to lie within the buffer.
HRESULT FindItem(void* buffer, DWORD bufferSize, DWORD id, BYTE** item, DWORD* itemSize) {
  _tMRIFF m;
  HRESULT hr = mriff_Init(&m, buffer, bufferSize, bufferSize);
  if (FAILED(hr)) return hr;
  DWORD type = 0, listSize = 0;
  hr = mriff_ReadListHeader(&m, &type, &listSize);
  if (FAILED(hr)) return hr;
  // A list of any other form type is refused with E_UNEXPECTED, even when the id is in it.
  if (type != kSpel) return E_UNEXPECTED;
  // The item search is bounded by the list's stated size, clipped to the bytes after the 12-byte
  // header. With a 40-byte buffer whose list size is 28, both limits are 28.
  DWORD avail = bufferSize - 12;
  DWORD remaining = listSize < avail ? listSize : avail;
  DWORD size = 0;
  hr = mriff_FindChunkHeader(&m, id, &size, &remaining);
  if (FAILED(hr)) return hr;
  // An item that runs past the buffer is a short read.
  if (size > remaining) return KV_E_READ;
  *item = mriff_GetFilePointer(&m);
  *itemSize = size;
  return S_OK;
}

}  // namespace

// Starts with every field empty and all flag bits clear.
CKvLinkProjectInfo::CKvLinkProjectInfo() { Init(); }

// Releases every buffer field's block.
CKvLinkProjectInfo::~CKvLinkProjectInfo() { FreeMemory(); }

// Only sets the fields; it frees nothing. In this file only the constructor calls it, when no
// blocks are held yet.
void CKvLinkProjectInfo::Init() {
  m_flags = 0;
  m_version = 0;
  m_projectPath = nullptr;
  m_projectPathSize = 0;
  m_commandLine = nullptr;
  m_commandLineSize = 0;
  memset(&m_rendererGuid, 0, sizeof(m_rendererGuid));
  m_templateName = nullptr;
  m_templateNameSize = 0;
  m_templateData = nullptr;
  m_templateDataSize = 0;
  m_appTemplateData = nullptr;
  m_appTemplateDataSize = 0;
  m_creatorAppInfo = nullptr;
  m_creatorAppInfoSize = 0;
  m_creatorAppWindowClassName = nullptr;
  m_creatorAppWindowClassNameSize = 0;
  m_projectData = nullptr;
  m_projectDataSize = 0;
}

// Each _Free releases its block only when the pointer is non-null. The version, the renderer GUID
// and its flag bit are not touched.
void CKvLinkProjectInfo::FreeMemory() {
  _FreeProjectPath();
  _FreeCommandLine();
  _FreeTemplateName();
  _FreeTemplateData();
  _FreeAppTemplateData();
  _FreeCreatorAppInfo();
  _FreeCreatorAppWindowClassName();
  _FreeProjectData();
}

namespace {

// A copy of a field's block (null for none); false when it cannot be made.
template <typename T>
bool CopyBlock(T* from, DWORD size, T** to) {
  *to = nullptr;
  // A null source gives a null copy and counts as success, so absent fields stay absent in the
  // copy.
  if (!from) return true;
  void* p = kvblock::Alloc(size);
  if (!p) return false;
  // A zero-sized block gets no copy of bytes.
  if (size) memcpy(p, from, size);
  *to = static_cast<T*>(p);
  return true;
}

}  // namespace

// A deep copy: every buffer of the other record is copied into a block of
// this record's own, so each record releases only its own blocks. The copies
// are made before anything is released; when one cannot be made, the record
// is left as it was.
CKvLinkProjectInfo& CKvLinkProjectInfo::operator=(const CKvLinkProjectInfo& other) {
  // Assigning a record to itself changes nothing.
  if (this == &other) return *this;
  // These need no initial values: each CopyBlock call first sets its output to null.
  WCHAR *projectPath, *commandLine, *templateName, *creatorAppInfo, *creatorAppWindowClassName;
  void *templateData, *appTemplateData, *projectData;
  // Every copy is tried, also after one has failed (no short cut): each sets
  // its pointer, to a block or to null, and the cleanup below frees them all.
  bool ok = CopyBlock(other.m_projectPath, other.m_projectPathSize, &projectPath);
  ok &= CopyBlock(other.m_commandLine, other.m_commandLineSize, &commandLine);
  ok &= CopyBlock(other.m_templateName, other.m_templateNameSize, &templateName);
  ok &= CopyBlock(other.m_templateData, other.m_templateDataSize, &templateData);
  ok &= CopyBlock(other.m_appTemplateData, other.m_appTemplateDataSize, &appTemplateData);
  ok &= CopyBlock(other.m_creatorAppInfo, other.m_creatorAppInfoSize, &creatorAppInfo);
  ok &= CopyBlock(other.m_creatorAppWindowClassName, other.m_creatorAppWindowClassNameSize,
                  &creatorAppWindowClassName);
  ok &= CopyBlock(other.m_projectData, other.m_projectDataSize, &projectData);
  // The failure is not reported: the caller gets back the record unchanged.
  if (!ok) {
    for (void* p : {static_cast<void*>(projectPath), static_cast<void*>(commandLine), static_cast<void*>(templateName),
                    templateData, appTemplateData, static_cast<void*>(creatorAppInfo),
                    static_cast<void*>(creatorAppWindowClassName), projectData})
      kvblock::Free(p);
    return *this;
  }
  // The old blocks are released only now, after every copy exists.
  FreeMemory();
  // The flags are copied whole, so each field keeps the set or unset state it had in the other
  // record, the renderer GUID's bit included.
  m_flags = other.m_flags;
  m_version = other.m_version;
  m_rendererGuid = other.m_rendererGuid;
  m_projectPath = projectPath;
  m_projectPathSize = other.m_projectPathSize;
  m_commandLine = commandLine;
  m_commandLineSize = other.m_commandLineSize;
  m_templateName = templateName;
  m_templateNameSize = other.m_templateNameSize;
  m_templateData = templateData;
  m_templateDataSize = other.m_templateDataSize;
  m_appTemplateData = appTemplateData;
  m_appTemplateDataSize = other.m_appTemplateDataSize;
  m_creatorAppInfo = creatorAppInfo;
  m_creatorAppInfoSize = other.m_creatorAppInfoSize;
  m_creatorAppWindowClassName = creatorAppWindowClassName;
  m_creatorAppWindowClassNameSize = other.m_creatorAppWindowClassNameSize;
  m_projectData = projectData;
  m_projectDataSize = other.m_projectDataSize;
  return *this;
}

// One family of operations per buffer field: free, accessors, allocation,
// adoption.
#define KVLINK_FIELD_OPS(Name, member, T, bit)                                                   \
  void CKvLinkProjectInfo::_Free##Name() {                                                       \
    if (m_##member) ReleaseField(&m_flags, bit, &m_##member, &m_##member##Size);                 \
  }                                                                                              \
  T** CKvLinkProjectInfo::Get##Name##Ptr() { return &m_##member; }                               \
  DWORD CKvLinkProjectInfo::Get##Name##Size() { return m_##member##Size; }                       \
  DWORD* CKvLinkProjectInfo::Get##Name##SizePtr() { return &m_##member##Size; }                  \
  T* CKvLinkProjectInfo::Alloc##Name(DWORD size) {                                               \
    return AllocField(&m_flags, bit, &m_##member, &m_##member##Size, size);                      \
  }                                                                                              \
  void CKvLinkProjectInfo::Set##Name##ToBuffer(T* buffer, DWORD size) {                          \
    if (m_##member) ReleaseField(&m_flags, bit, &m_##member, &m_##member##Size);                 \
    m_flags &= ~(bit);                                                                           \
    m_##member = buffer;                                                                         \
    m_##member##Size = size;                                                                     \
  }

// Set...ToBuffer takes over the caller's buffer, which the record later releases with
// kvblock::Free, but it leaves the field's bit cleared, as Alloc... does. A field held this way is
// skipped by the stream writers, and ValidateProjectLink gives S_FALSE when that field is the
// template name or the project data.
KVLINK_FIELD_OPS(ProjectPath, projectPath, WCHAR, KVLINK_PROJECTPATH)
KVLINK_FIELD_OPS(CommandLine, commandLine, WCHAR, KVLINK_COMMANDLINE)
KVLINK_FIELD_OPS(TemplateName, templateName, WCHAR, KVLINK_TEMPLATENAME)
KVLINK_FIELD_OPS(TemplateData, templateData, void, KVLINK_TEMPLATEDATA)
KVLINK_FIELD_OPS(AppTemplateData, appTemplateData, void, KVLINK_APPTEMPLATEDATA)
KVLINK_FIELD_OPS(CreatorAppInfo, creatorAppInfo, WCHAR, KVLINK_CREATORAPPINFO)
KVLINK_FIELD_OPS(CreatorAppWindowClassName, creatorAppWindowClassName, WCHAR, KVLINK_CREATORAPPWINDOWCLASSNAME)
KVLINK_FIELD_OPS(ProjectData, projectData, void, KVLINK_PROJECTDATA)
#undef KVLINK_FIELD_OPS

WCHAR* CKvLinkProjectInfo::GetProjectPath() { return m_projectPath; }
// These return the stored pointer whatever the flag bit says; it may be null.
WCHAR* CKvLinkProjectInfo::GetCommandLineW() { return m_commandLine; }
WCHAR* CKvLinkProjectInfo::GetTemplateName() { return m_templateName; }
WCHAR* CKvLinkProjectInfo::GetCreatorAppInfo() { return m_creatorAppInfo; }
WCHAR* CKvLinkProjectInfo::GetCreatorAppWindowClassName() { return m_creatorAppWindowClassName; }
void* CKvLinkProjectInfo::GetTemplateData() { return m_templateData; }
void* CKvLinkProjectInfo::GetAppTemplateData() { return m_appTemplateData; }
void* CKvLinkProjectInfo::GetProjectData() { return m_projectData; }
// The pointer is into the record, so writing through it changes the stored GUID without setting
// its bit.
GUID* CKvLinkProjectInfo::GetRendererGuid() { return &m_rendererGuid; }
// The version has no flag bit; it is always present, zero after construction.
DWORD CKvLinkProjectInfo::GetVersion() { return m_version; }

// Stores a copy of a zero-terminated string and sets the bit. A null text is refused and leaves
// the field as it was.
HRESULT CKvLinkProjectInfo::_AllocSetString(const WCHAR* text, WCHAR** field, DWORD* size, DWORD bit) {
  if (!text) return E_INVALIDARG;
  size_t len = kvwide::Length(text);
  // The cap keeps the byte count within a DWORD: the longest accepted length, 0x7FFFFFFD, gives
  // 0xFFFFFFFC bytes.
  if (len >= 0x7FFFFFFEu) return E_OUTOFMEMORY;
  // The byte count includes the terminator: "abc" takes 8 bytes.
  DWORD bytes = static_cast<DWORD>((len + 1) * sizeof(WCHAR));
  WCHAR* p = static_cast<WCHAR*>(kvblock::Alloc(bytes));
  if (!p) return E_OUTOFMEMORY;
  memcpy(p, text, bytes);
  // The new text replaces the old one, whose block is freed (the text may
  // be the field's own, so only after the copy).
  kvblock::Free(*field);
  *field = p;
  *size = bytes;
  m_flags |= bit;
  return S_OK;
}

// The same operation under a second name.
HRESULT CKvLinkProjectInfo::_AllocSetStringW(const WCHAR* text, WCHAR** field, DWORD* size, DWORD bit) {
  return _AllocSetString(text, field, size, bit);
}

// The string setters all store through _AllocSetString, so a failure keeps the old text.
HRESULT CKvLinkProjectInfo::SetProjectPath(const WCHAR* text) {
  return _AllocSetString(text, &m_projectPath, &m_projectPathSize, KVLINK_PROJECTPATH);
}
HRESULT CKvLinkProjectInfo::SetCommandLine(const WCHAR* text) {
  return _AllocSetString(text, &m_commandLine, &m_commandLineSize, KVLINK_COMMANDLINE);
}
HRESULT CKvLinkProjectInfo::SetTemplateName(const WCHAR* text) {
  return _AllocSetStringW(text, &m_templateName, &m_templateNameSize, KVLINK_TEMPLATENAME);
}
HRESULT CKvLinkProjectInfo::SetCreatorAppInfo(const WCHAR* text) {
  return _AllocSetString(text, &m_creatorAppInfo, &m_creatorAppInfoSize, KVLINK_CREATORAPPINFO);
}
HRESULT CKvLinkProjectInfo::SetCreatorAppWindowClassName(const WCHAR* text) {
  return _AllocSetString(text, &m_creatorAppWindowClassName, &m_creatorAppWindowClassNameSize,
                         KVLINK_CREATORAPPWINDOWCLASSNAME);
}

// A null pointer or zero size is refused, and the stored data stays as it was.
HRESULT CKvLinkProjectInfo::SetTemplateData(const void* data, DWORD size) {
  if (!data || size == 0) return E_INVALIDARG;
  void* p = kvblock::Alloc(size);
  if (!p) return E_OUTOFMEMORY;
  memcpy(p, data, size);
  // The copy replaces the old data, whose block is freed (the data may be
  // the field's own, so only after the copy); a failed copy keeps the old.
  kvblock::Free(m_templateData);
  m_templateData = p;
  m_templateDataSize = size;
  m_flags |= KVLINK_TEMPLATEDATA;
  return S_OK;
}

HRESULT CKvLinkProjectInfo::SetAppTemplateData(const void* data, DWORD size) {
  if (!data || size == 0) return E_INVALIDARG;
  void* p = kvblock::Alloc(size);
  if (!p) return E_OUTOFMEMORY;
  memcpy(p, data, size);
  // The copy replaces the old data, whose block is freed (the data may be
  // the field's own, so only after the copy); a failed copy keeps the old.
  kvblock::Free(m_appTemplateData);
  m_appTemplateData = p;
  m_appTemplateDataSize = size;
  m_flags |= KVLINK_APPTEMPLATEDATA;
  return S_OK;
}

// Setting the GUID marks it present, so WriteRendererGuidToStream writes it from then on.
HRESULT CKvLinkProjectInfo::SetRendererGuid(GUID guid) {
  m_rendererGuid = guid;
  m_flags |= KVLINK_RENDERERGUID;
  return S_OK;
}

// Sets no bit; WriteVersionToStream writes the version in any case.
HRESULT CKvLinkProjectInfo::SetVersion(DWORD version) {
  m_version = version;
  return S_OK;
}

// Adds one item to the project-data list. Ids must be unique, and a list that is missing is first
// created empty.
HRESULT CKvLinkProjectInfo::SetProjectData(DWORD id, const void* data, DWORD size) {
  if (!data || size == 0) return E_INVALIDARG;
  // Items take an even number of bytes: a size of 5 is stored in 6.
  DWORD padded = size + (size & 1);
  // padded < size catches the wrap from 0xFFFFFFFF to 0.
  if (padded < size || padded >= 0xFFFFFFEBu) return E_UNEXPECTED;
  // An empty list is 12 bytes whose stated size is 4, which covers only the form type.
  if (!m_projectData || m_projectDataSize == 0) {
    BYTE* empty = static_cast<BYTE*>(AllocProjectData(12));
    if (!empty) return E_OUTOFMEMORY;
    PutLE32(empty, kList);
    PutLE32(empty + 4, 4);
    PutLE32(empty + 8, kSpel);
  }
  // A list that does not start with "LIST" / "spel", or whose size does not
  // fit its buffer, is not a project-data list.
  BYTE* list = static_cast<BYTE*>(m_projectData);
  // The size is read only when the buffer holds a whole header.
  DWORD listSize = m_projectDataSize >= 12 ? GetLE32(list + 4) : 0;
  if (m_projectDataSize < 12 || GetLE32(list) != kList || GetLE32(list + 8) != kSpel || listSize < 4 ||
      listSize > m_projectDataSize - 8) {
    // The bad list is discarded, so the next call starts a fresh, empty one.
    _FreeProjectData();
    return KV_E_NOTFOUND;
  }
  BYTE* item = nullptr;
  DWORD itemSize = 0;
  // The search covers the header plus the list's stated size, not any slack in the buffer.
  HRESULT hr = FindItem(list, 8 + listSize, id, &item, &itemSize);
  // An id that is already present is refused; the stored item is not replaced.
  if (SUCCEEDED(hr)) return KV_E_DUPLICATE;
  // For the empty list above, end is 12. Adding 5 bytes gives newSize 12 + 8 + 6 = 26 and a list
  // size of 4 + 8 + 6 = 18.
  DWORD end = 8 + listSize;
  // The sum is formed in 64 bits so that it cannot wrap before it is checked.
  if (static_cast<uint64_t>(end) + 8 + padded > 0xFFFFFFF0u) return E_UNEXPECTED;
  DWORD newSize = end + 8 + padded;
  // A failed grow keeps the list as it was: the items already in it stay.
  BYTE* grown = static_cast<BYTE*>(kvblock::Resize(m_projectData, newSize));
  if (!grown) return E_OUTOFMEMORY;
  m_projectData = grown;
  m_projectDataSize = newSize;
  // The item header records the unpadded size; the pad byte follows the data.
  PutLE32(grown + end, id);
  PutLE32(grown + end + 4, size);
  memcpy(grown + end + 8, data, size);
  // The pad byte is set to zero.
  if (size & 1) grown[end + 8 + size] = 0;
  // The list's size grows by the item header plus the padded data.
  PutLE32(grown + 4, listSize + 8 + padded);
  m_flags |= KVLINK_PROJECTDATA;
  return S_OK;
}

// The getters return the number of characters copied, without the terminator.
int CKvLinkProjectInfo::GetProjectPath(WCHAR* buf, int cch) {
  return CopyTextOut(m_flags, KVLINK_PROJECTPATH, m_projectPath, m_projectPathSize, buf, cch);
}
int CKvLinkProjectInfo::GetCommandLineW(WCHAR* buf, int cch) {
  return CopyTextOut(m_flags, KVLINK_COMMANDLINE, m_commandLine, m_commandLineSize, buf, cch);
}
int CKvLinkProjectInfo::GetTemplateName(WCHAR* buf, int cch) {
  return CopyTextOut(m_flags, KVLINK_TEMPLATENAME, m_templateName, m_templateNameSize, buf, cch);
}
int CKvLinkProjectInfo::GetCreatorAppInfo(WCHAR* buf, int cch) {
  return CopyTextOut(m_flags, KVLINK_CREATORAPPINFO, m_creatorAppInfo, m_creatorAppInfoSize, buf, cch);
}
int CKvLinkProjectInfo::GetCreatorAppWindowClassName(WCHAR* buf, int cch) {
  return CopyTextOut(m_flags, KVLINK_CREATORAPPWINDOWCLASSNAME, m_creatorAppWindowClassName,
                     m_creatorAppWindowClassNameSize, buf, cch);
}

// With a null buf, *size receives the item's size. Otherwise *size must be at least that size, and
// on success it is left unchanged. The flag bit is not checked: any stored list is searched.
HRESULT CKvLinkProjectInfo::GetProjectData(DWORD id, void* buf, DWORD* size) {
  if (!size) return E_INVALIDARG;
  // Without a list, *size is set to 0.
  if (!m_projectData || m_projectDataSize == 0) {
    *size = 0;
    return KV_E_NOTFOUND;
  }
  BYTE* item = nullptr;
  DWORD itemSize = 0;
  HRESULT hr = FindItem(m_projectData, m_projectDataSize, id, &item, &itemSize);
  if (FAILED(hr)) return hr;
  if (!buf) {
    *size = itemSize;
    return S_OK;
  }
  if (*size < itemSize) return E_OUTOFMEMORY;
  memcpy(buf, item, itemSize);
  return S_OK;
}

// Each field writer gives S_FALSE and writes nothing when the field's bit is clear. Otherwise it
// writes the stored bytes as they are; a string set through a setter includes its terminator.
HRESULT CKvLinkProjectInfo::WriteProjectPathToStream(IStream* stream) {
  if (!(m_flags & KVLINK_PROJECTPATH)) return S_FALSE;
  return WriteField(stream, m_projectPath, m_projectPathSize);
}
HRESULT CKvLinkProjectInfo::WriteCommandLineToStream(IStream* stream) {
  if (!(m_flags & KVLINK_COMMANDLINE)) return S_FALSE;
  return WriteField(stream, m_commandLine, m_commandLineSize);
}
HRESULT CKvLinkProjectInfo::WriteRendererGuidToStream(IStream* stream) {
  if (!(m_flags & KVLINK_RENDERERGUID)) return S_FALSE;
  return WriteField(stream, &m_rendererGuid, sizeof(GUID));
}
HRESULT CKvLinkProjectInfo::WriteTemplateNameToStream(IStream* stream) {
  if (!(m_flags & KVLINK_TEMPLATENAME)) return S_FALSE;
  return WriteField(stream, m_templateName, m_templateNameSize);
}
// The data fields also need a non-null block before they are written.
HRESULT CKvLinkProjectInfo::WriteTemplateDataToStream(IStream* stream) {
  if (!(m_flags & KVLINK_TEMPLATEDATA) || !m_templateData) return S_FALSE;
  return WriteField(stream, m_templateData, m_templateDataSize);
}
HRESULT CKvLinkProjectInfo::WriteAppTemplateDataToStream(IStream* stream) {
  if (!(m_flags & KVLINK_APPTEMPLATEDATA) || !m_appTemplateData) return S_FALSE;
  return WriteField(stream, m_appTemplateData, m_appTemplateDataSize);
}
HRESULT CKvLinkProjectInfo::WriteCreatorAppInfoToStream(IStream* stream) {
  if (!(m_flags & KVLINK_CREATORAPPINFO)) return S_FALSE;
  return WriteField(stream, m_creatorAppInfo, m_creatorAppInfoSize);
}
HRESULT CKvLinkProjectInfo::WriteCreatorAppWindowClassNameToStream(IStream* stream) {
  if (!(m_flags & KVLINK_CREATORAPPWINDOWCLASSNAME)) return S_FALSE;
  return WriteField(stream, m_creatorAppWindowClassName, m_creatorAppWindowClassNameSize);
}
HRESULT CKvLinkProjectInfo::WriteProjectDataToStream(IStream* stream) {
  if (!(m_flags & KVLINK_PROJECTDATA) || !m_projectData) return S_FALSE;
  return WriteField(stream, m_projectData, m_projectDataSize);
}
// Always writes 4 bytes of the version as they lie in memory, whether or not a version was set.
HRESULT CKvLinkProjectInfo::WriteVersionToStream(IStream* stream) { return WriteField(stream, &m_version, 4); }

// A link needs both the project path and the command line, each present with a block and a
// non-zero size.
HRESULT CKvLinkProjectInfo::ValidateProjectLink() {
  if (!(m_flags & KVLINK_PROJECTPATH) || !(m_flags & KVLINK_COMMANDLINE)) return KV_E_INVALIDLINK;
  if (!m_projectPath || !m_projectPathSize || !m_commandLine || !m_commandLineSize) return KV_E_INVALIDLINK;
  struct {
    DWORD bit;
    const void* ptr;
    DWORD size;
  } const fields[] = {
      {KVLINK_TEMPLATENAME, m_templateName, m_templateNameSize},
      {KVLINK_TEMPLATEDATA, m_templateData, m_templateDataSize},
      {KVLINK_APPTEMPLATEDATA, m_appTemplateData, m_appTemplateDataSize},
      {KVLINK_CREATORAPPINFO, m_creatorAppInfo, m_creatorAppInfoSize},
      {KVLINK_CREATORAPPWINDOWCLASSNAME, m_creatorAppWindowClassName, m_creatorAppWindowClassNameSize},
      {KVLINK_PROJECTDATA, m_projectData, m_projectDataSize},
  };
  // Every optional field whose bit is set must have a block and a non-zero size.
  for (const auto& f : fields)
    if ((m_flags & f.bit) && (!f.ptr || !f.size)) return KV_E_INVALIDLINK;
  // S_FALSE marks a template name or project data that is held without its bit, as happens after
  // Set...ToBuffer or Alloc....
  HRESULT hr = S_OK;
  if (!(m_flags & KVLINK_TEMPLATENAME) && (m_templateName || m_templateNameSize)) hr = S_FALSE;
  if (!(m_flags & KVLINK_PROJECTDATA) && (m_projectData || m_projectDataSize)) hr = S_FALSE;
  return hr;
}

// S_OK only when the project data is marked present and has a non-empty block.
HRESULT CKvLinkProjectInfo::ValidateProjectData() {
  return (m_flags & KVLINK_PROJECTDATA) && m_projectData && m_projectDataSize ? S_OK : KV_E_INVALIDLINK;
}

// A valid project link gives its own result, S_OK or S_FALSE. Otherwise the record passes only as
// project data, with ValidateProjectData's result.
HRESULT CKvLinkProjectInfo::Validate() {
  HRESULT hr = ValidateProjectLink();
  return SUCCEEDED(hr) ? hr : ValidateProjectData();
}
