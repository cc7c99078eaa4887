// The metadata a host hands a renderer and reads back from a reader, in the
// stream layouts the plug-in's interfaces carry: summary texts by four-letter
// id, legacy markers, and the key names the host's command line takes.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "kvfileio.h"

// A summary field: its id (the four letters as a little-endian number, e.g.
// "INAM") and its text.
typedef std::vector<std::pair<DWORD, std::wstring>> SummaryFields;

// The summary id of a key the command line takes: a name ("title",
// "artist" ...) or four letters as they are ("INAM"). False for other keys.
bool SummaryIdOfKey(const std::wstring& key, DWORD& id);
// The name of a summary id for printing ("title"), or its four letters.
std::string SummaryKeyName(DWORD id);
// "title, artist, ...": the names SummaryIdOfKey takes.
std::string SummaryKeyNames();
// One --tag argument, KEY=VALUE, added to fields (a field already there, by
// any of its keys, takes the new value: the last given wins); false (with a
// message that names the verb) when KEY is not one SummaryIdOfKey takes.
bool AddTagArgument(const char* verb, const std::wstring& tag, SummaryFields& fields);

// Parses a summary stream; false when its sizes do not fit its bytes.
bool ParseSummaryStream(const std::vector<BYTE>& bytes, SummaryFields& fields);

struct LegacyMarker {
  LONGLONG position = 0;  // 100-ns units
  LONGLONG length = 0;
  bool hasLength = false;
  std::wstring name;
};
bool ParseLegacyMarkers(const std::vector<BYTE>& bytes, std::vector<LegacyMarker>& markers);

// Every byte of a stream from its start; false when it could not be read.
bool ReadWholeStream(IStream* stream, std::vector<BYTE>& bytes);

// The host's metadata for a render: a summary stream of the given fields and
// nothing else (no markers, no other interfaces). Reference-counted; starts
// at one reference.
class HostSummaryMeta final : public IKvReadMeta {
 public:
  explicit HostSummaryMeta(SummaryFields fields) : fields_(std::move(fields)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetMarkers(IStream** markers) override;
  HRESULT STDMETHODCALLTYPE GetType2Stream(IStream** stream) override;
  HRESULT STDMETHODCALLTYPE Reserved5(DWORD_PTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSummaryText(UINT key, wchar_t* buf, int cch) override;
  HRESULT STDMETHODCALLTYPE GetSummaryStream(IStream** summary) override;

 private:
  ~HostSummaryMeta() = default;
  SummaryFields fields_;
  LONG refs_ = 1;
};

// What a file kept of the fields written into it, by its read-back: a field
// with a value that it gives back is written (`written` counts them); one it
// gives no value back for is one its format cannot hold (`unheld`: "comment,
// keywords"); one it gives another value back for was not written either
// (`other`: "date (\"2024\")"). A field given an empty value is one to
// remove: removed when the file gives no value back (`removed`: "title",
// counted in `removedCount`), else named with the value it still gives
// (`notRemoved`). The one judgement of "tag" and "render".
struct FieldsKept {
  size_t written = 0;
  size_t removedCount = 0;
  // `held`: the names of the `written` fields, those given a value that read
  // back as asked.
  std::string held, unheld, other, removed, notRemoved, absent;
};
// With `before` (the fields the file gave before the write), a field to
// remove that it did not give is no removal: named in `absent`.
FieldsKept CompareReadBack(const SummaryFields& wanted, const SummaryFields& back,
                           const SummaryFields* before = nullptr);

// The fields given a value (those given an empty one are to be removed).
size_t FieldsWithValue(const SummaryFields& fields);

// "1 field", "3 fields".
std::string FieldCount(size_t n);
