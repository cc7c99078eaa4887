// Loading the plug-in module and reaching its class object.
#include "plugin_module.h"

#include "host_output.h"

PluginModule::~PluginModule() {
  if (module_) FreeLibrary(module_);
}

bool PluginModule::Load(const std::wstring& path) {
  module_ = LoadLibraryW(path.c_str());
  if (!module_) {
    error_ = "cannot load " + ToUtf8(path) + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  getClassObject_ = reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
  if (!getClassObject_) {
    error_ = ToUtf8(path) + " has no DllGetClassObject entry";
    return false;
  }
  return true;
}

HRESULT PluginModule::GetFactory(REFCLSID classId, IClassFactory** factory) {
  if (!getClassObject_) return E_UNEXPECTED;
  return getClassObject_(classId, IID_IClassFactory, reinterpret_cast<void**>(factory));
}

HRESULT PluginModule::Create(REFCLSID classId, REFIID iid, void** object) {
  IClassFactory* factory = nullptr;
  HRESULT hr = GetFactory(classId, &factory);
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(nullptr, iid, object);
  factory->Release();
  return hr;
}

std::wstring PluginModule::ErrorDetails() const {
  if (!module_) return std::wstring();
  // The library's error handler, exported by the module under its plain name
  // (64-bit) or its decorated one (32-bit).
  typedef const wchar_t*(__stdcall * DetailsFn)(HRESULT*, int*, DWORD*);
  DetailsFn details = reinterpret_cast<DetailsFn>(
      reinterpret_cast<void*>(GetProcAddress(module_, "KvErrorHandler_DetailsInfo")));
  if (!details)
    details = reinterpret_cast<DetailsFn>(
        reinterpret_cast<void*>(GetProcAddress(module_, "_KvErrorHandler_DetailsInfo@12")));
  if (!details) return std::wstring();
  HRESULT last = S_OK;
  int count = 0;
  DWORD thread = 0;
  const wchar_t* text = details(&last, &count, &thread);
  return text && count > 0 ? std::wstring(text) : std::wstring();
}
