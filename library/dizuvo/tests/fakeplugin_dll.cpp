// A plug-in module with four readers whose answers the tests choose: each
// reader's IdentifyFile and IsFileSupported return the HRESULT (hexadecimal)
// in an environment variable of the process (E_FAIL when it is not set), and
// count their calls.
//   reader 0: id {0a30c422-...}, the table's reader of WAVE files, no extensions
//   reader 1: an id of its own, extensions "*.fak; *.wav"
//   reader 2: id {bfd5db7f-...}, the reader never remembered as the last one
//   reader 3: id {69c3d5cc-...}, the second reader of the manager's format ids
//             0x6000 and 0x6001 (their first reader is not installed), no
//             extensions
#include <windows.h>

#include <cstdlib>
#include <new>

#include "kvfileio.h"
#include "kvcomobject.h"

namespace {

// One reader of the module: `plugin` is the class id the factory must be asked for to create it,
// `reader` is what GetReaderGuid reports, `extensions` and `name` fill GetInfoTexts, and
// `variable` names the environment variable Answer reads.
struct Reader {
  GUID plugin;
  GUID reader;
  const wchar_t* name;
  const wchar_t* extensions;
  const char* variable;
};

// A reader's index is its position here; ReadClass, Info::GetItem, g_calls and FakeCalls all use
// that same index.
const Reader kReaders[] = {
    {{0x7e57a000, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}},
     {0x0a30c422, 0xb91b, 0x11d3, {0xa4, 0x84, 0x00, 0x10, 0x5a, 0x24, 0xaa, 0x37}},
     L"Fake Wave",
     L"",
     "KVFIO_FAKE_0"},
    {{0x7e57a000, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}},
     {0x7e57b000, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}},
     L"Fake Extension",
     L"*.fak; *.wav",
     "KVFIO_FAKE_1"},
    {{0x7e57a000, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}},
     {0xbfd5db7f, 0xe73b, 0x41f9, {0xaf, 0x05, 0x61, 0x7c, 0x1d, 0x2e, 0x4a, 0x09}},
     L"Fake Any",
     L"",
     "KVFIO_FAKE_2"},
    {{0x7e57a000, 0x0004, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 4}},
     {0x69c3d5cc, 0x0173, 0x4857, {0xad, 0x4e, 0xf4, 0x66, 0xa8, 0xad, 0x34, 0x2c}},
     L"Fake Format Id",
     L"",
     "KVFIO_FAKE_3"},
};
// Four readers, counted from the table; it sizes g_calls and bounds GetItem's index.
constexpr int kReaderCount = sizeof kReaders / sizeof kReaders[0];

// One call counter per reader. Answer increments it atomically; FakeCalls reads it and can zero
// it.
LONG g_calls[kReaderCount] = {};

// Counts the call before the lookup, so a reader whose variable is unset still counts. An unset
// variable makes GetEnvironmentVariableA return 0, giving E_FAIL. Otherwise the text is read as
// hexadecimal: "0" gives S_OK, "1" gives S_FALSE, and text with no hex digits also parses to 0.
HRESULT Answer(int which) {
  InterlockedIncrement(&g_calls[which]);
  char text[32] = {};
  if (!GetEnvironmentVariableA(kReaders[which].variable, text, sizeof text)) return E_FAIL;
  return static_cast<HRESULT>(strtoul(text, nullptr, 16));
}

// COM read class for reader `which_`. Its identification answers come from Answer; renderer, file
// opening and the about box are refused with E_NOTIMPL.
class ReadClass : public IKvReadFileClass {
 public:
  // refs_ starts at 1, so whoever constructs the object owns its first reference;
  // Factory::CreateInstance gives that reference up once QueryInterface has added one.
  explicit ReadClass(int which) : which_(which) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    IKvReadFileClass* self = this;
    return kvcom::QueryFaces(this, riid, out, {{IID_IUnknown, self}, {IID_IKvReadFileClass, self}});
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  // The object deletes itself when the count reaches 0. The destructor is private, so Release is
  // the only way to destroy it.
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return n;
  }
  // Stores the index the host assigns. GetClassIndex returns it unchanged, and reports 0xFFFFFFFF
  // until it is set.
  HRESULT STDMETHODCALLTYPE SetClassIndex(DWORD index) override {
    index_ = index;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetClassIndex(DWORD* index) override {
    *index = index_;
    return S_OK;
  }
  // The manager pointer is ignored: it is neither stored nor AddRef'd.
  HRESULT STDMETHODCALLTYPE SetDizuVOManager(IKvDizuVOManager*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetDizuVOManager(IKvDizuVOManager** m) override {
    *m = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetReaderGuid(GUID* id) override {
    *id = kReaders[which_].reader;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetClassVersion(DWORD* v) override {
    *v = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFlags(DWORD* f) override {
    *f = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRendererClass(IKvRenderFileClass** r) override {
    *r = nullptr;
    return E_NOTIMPL;
  }
  // The descriptor array is ignored, so only a slot's position decides its text: slot 0 gets the
  // extensions, slot 1 the name, and any later slot nullptr. For reader 1 with count 2 this yields
  // "*.fak; *.wav" and "Fake Extension". Readers with no extensions still get an allocated empty
  // string in slot 0.
  HRESULT STDMETHODCALLTYPE GetInfoTexts(const KVFIO_FILECLASS_INFO_TEXT*, ULONG count, BSTR* texts) override {
    if (count > 0) texts[0] = SysAllocString(kReaders[which_].extensions);
    if (count > 1) texts[1] = SysAllocString(kReaders[which_].name);
    for (ULONG i = 2; i < count; ++i) texts[i] = nullptr;
    return S_OK;
  }
  // IdentifyFile and IsFileSupported both go to Answer, so one variable sets both answers and both
  // calls add to the same counter.
  HRESULT STDMETHODCALLTYPE IdentifyFile(HANDLE, const BYTE*, DWORD, const wchar_t*) override { return Answer(which_); }
  HRESULT STDMETHODCALLTYPE IsFileSupported(const wchar_t*) override { return Answer(which_); }
  HRESULT STDMETHODCALLTYPE Reserved14(DWORD_PTR) override { return E_NOTIMPL; }
  // Output is cleared first, so a caller never sees a stale pointer; these readers can be
  // identified but never opened.
  HRESULT STDMETHODCALLTYPE OpenReadFile(IKvReadFile** f, HANDLE, DWORD, const wchar_t*, BOOL) override {
    *f = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Reserved16() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ShowAbout(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved18(DWORD_PTR, DWORD_PTR) override { return E_NOTIMPL; }

 private:
  virtual ~ReadClass() = default;
  LONG refs_ = 1;
  int which_;
  DWORD index_ = 0xFFFFFFFF;
};

// Plug-in info object that lists the four readers in table order; Initialize accepts any
// arguments.
class Info : public IKvUnsharedFIOPluginInfo {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    IKvUnsharedFIOPluginInfo* self = this;
    return kvcom::QueryFaces(this, riid, out, {{IID_IUnknown, self}, {IID_IKvUnsharedFIOPluginInfo, self}});
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Initialize(DWORD, DWORD, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetItemCount(UINT* count) override {
    *count = kReaderCount;
    return S_OK;
  }
  // An index out of range returns E_INVALIDARG before anything is written. lstrcpynW cuts the name
  // to cch characters, terminator included. Every reader gets the same fixed access, type and
  // level values.
  HRESULT STDMETHODCALLTYPE GetItem(int index, GUID* id, wchar_t* name, int cch, DWORD* access, DWORD* type,
                                    DWORD* level, DWORD* v4, DWORD* v5, DWORD* v6, DWORD* zero,
                                    DWORD* last) override {
    if (index < 0 || index >= kReaderCount) return E_INVALIDARG;
    *id = kReaders[index].plugin;
    lstrcpynW(name, kReaders[index].name, cch);
    *access = 16;
    *type = 1;
    *level = 0xFFFF;
    *v4 = *v5 = *v6 = *zero = *last = 0;
    return S_OK;
  }

 private:
  virtual ~Info() = default;
  LONG refs_ = 1;
};

// Keeps the class id that DllGetClassObject was called with; CreateInstance decides what to build
// from it.
class Factory : public IClassFactory {
 public:
  explicit Factory(const CLSID& cls) : cls_(cls) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    IClassFactory* self = this;
    return kvcom::QueryFaces(this, riid, out, {{IID_IUnknown, self}, {IID_IClassFactory, self}});
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return n;
  }
  // A request for IID_IKvUnsharedFIOPluginInfo builds Info whatever cls_ is. Otherwise the loop
  // builds the reader whose `plugin` equals cls_, but only when IID_IKvReadFileClass is asked for.
  // Anything else, or a failed nothrow allocation, ends in E_NOINTERFACE. The outer unknown is
  // ignored.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID riid, void** out) override {
    *out = nullptr;
    IUnknown* object = nullptr;
    if (IsEqualGUID(riid, IID_IKvUnsharedFIOPluginInfo)) object = new (std::nothrow) Info();
    for (int i = 0; i < kReaderCount && !object; ++i)
      if (IsEqualGUID(cls_, kReaders[i].plugin) && IsEqualGUID(riid, IID_IKvReadFileClass))
        object = new (std::nothrow) ReadClass(i);
    if (!object) return E_NOINTERFACE;
    // QueryInterface adds a reference and Release drops the construction one, so on success the
    // caller holds the only reference; if QueryInterface fails, the object is deleted here.
    HRESULT hr = object->QueryInterface(riid, out);
    object->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  virtual ~Factory() = default;
  LONG refs_ = 1;
  CLSID cls_;
};

}  // namespace

// Only IClassFactory is served. A factory is made for any class id; whether it matches a reader is
// checked later, in CreateInstance. The new factory's single reference goes to the caller.
extern "C" __declspec(dllexport) HRESULT __stdcall DllGetClassObject(REFCLSID cls, REFIID riid, void** out) {
  if (!IsEqualGUID(riid, IID_IClassFactory)) return E_NOINTERFACE;
  *out = new (std::nothrow) Factory(cls);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Calls of IdentifyFile and IsFileSupported per reader since the last reset.
extern "C" __declspec(dllexport) LONG FakeCalls(int which, BOOL reset) {
  // Returns the count as it was before any reset, so FakeCalls(i, TRUE) reads the count and starts
  // the next measurement from zero.
  LONG n = g_calls[which];
  if (reset) g_calls[which] = 0;
  return n;
}
