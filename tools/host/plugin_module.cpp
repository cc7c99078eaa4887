// Loading the plug-in module and reaching its class object.
#include "plugin_module.h"

#include "host_fault.h"
#include "host_output.h"
#include "toolfiles.h"

// Frees the module only when Load got one; a Load that failed leaves module_ null.
PluginModule::~PluginModule() {
  if (module_) FreeLibrary(module_);
}

bool PluginModule::Load(const std::wstring& path) {
  // On failure error_ names the path, a cause chosen in order (what stands at the path, a wrong
  // executable format, the Win32 error's words, a fallback) and the error number in decimal.
  module_ = LoadLibraryW(path.c_str());
  if (!module_) {
    // The cause in words: what stands at the path (nothing, a folder), a
    // file that is no DLL of this host's kind, else the system's error.
    const DWORD error = GetLastError();
    std::string why = toolfiles::WhyUnreadable(path);
    if (why.empty() && error == ERROR_BAD_EXE_FORMAT)
      why = "not a DLL this host loads (no Windows DLL, or one built for another processor)";
    if (why.empty()) why = ResultWords(HRESULT_FROM_WIN32(error));
    if (why.empty()) why = "Windows did not load it";
    error_ = "cannot load " + ToUtf8(path) + ": " + why + " (error " + std::to_string(error) + ")";
    return false;
  }
  // The cast goes through void* to turn the FARPROC into the class-object function type; a module
  // without the export stays loaded until the destructor frees it.
  getClassObject_ = reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
  if (!getClassObject_) {
    error_ = ToUtf8(path) + " has no DllGetClassObject entry";
    return false;
  }
  return true;
}

HRESULT PluginModule::GetFactory(REFCLSID classId, IClassFactory** factory) {
  // Before a successful Load there is no entry to call.
  if (!getClassObject_) return E_UNEXPECTED;
  return getClassObject_(classId, IID_IClassFactory, reinterpret_cast<void**>(factory));
}

HRESULT PluginModule::Create(REFCLSID classId, REFIID iid, void** object) {
  IClassFactory* factory = nullptr;
  HRESULT hr = GetFactory(classId, &factory);
  if (FAILED(hr)) return hr;
  // The factory is released whatever CreateInstance returns; on success the caller owns *object.
  hr = factory->CreateInstance(nullptr, iid, object);
  factory->Release();
  return hr;
}

void* PluginModule::LibraryEntry(const char* plain, const char* decorated) const {
  if (!module_) return nullptr;
  // The plain export name first, then the __stdcall-decorated one, so either export naming is
  // found.
  FARPROC entry = GetProcAddress(module_, plain);
  if (!entry) entry = GetProcAddress(module_, decorated);
  return reinterpret_cast<void*>(entry);
}

std::wstring PluginModule::ErrorDetails() const {
  typedef const wchar_t*(__stdcall * DetailsFn)(HRESULT*, int*, DWORD*);
  DetailsFn details =
      reinterpret_cast<DetailsFn>(LibraryEntry("KvErrorHandler_DetailsInfo", "_KvErrorHandler_DetailsInfo@12"));
  // Empty when the module lacks the export; also empty below when the text is null or its count is
  // not positive, and the text is copied before returning.
  if (!details) return std::wstring();
  HRESULT last = S_OK;
  int count = 0;
  DWORD thread = 0;
  const wchar_t* text = details(&last, &count, &thread);
  return text && count > 0 ? std::wstring(text) : std::wstring();
}

void PluginModule::ForgetErrorDetails() const {
  typedef HRESULT(__stdcall * InitFn)();
  InitFn init = reinterpret_cast<InitFn>(LibraryEntry("KvErrorHandler_DetailsInit", "_KvErrorHandler_DetailsInit@0"));
  // Calls the module's details-init entry when it exports one; its result is not checked.
  if (init) init();
}
