// The plug-in module as a host sees it: a DLL loaded by path whose objects are
// reached only through DllGetClassObject and the plug-in interfaces.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <string>

class PluginModule {
 public:
  PluginModule() = default;
  ~PluginModule();
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  // Loads the DLL; false (with a message in Error()) when it cannot be loaded
  // or has no class-object entry.
  bool Load(const std::wstring& path);

  // The module's class factory for `classId`.
  HRESULT GetFactory(REFCLSID classId, IClassFactory** factory);

  // Creates an object through the factory for `classId`, asking for `iid`.
  HRESULT Create(REFCLSID classId, REFIID iid, void** object);

  const std::string& Error() const { return error_; }

  // The text the module's error handler holds about the last failure (the
  // details a host shows under the result's message); empty when none.
  std::wstring ErrorDetails() const;
  // Empties the module's error handler, as a process that just loaded it has
  // it: a list's run (host --commands, tags --each) shows no details an
  // earlier run left.
  void ForgetErrorDetails() const;

 private:
  // An entry of the library's error handler, exported by the module under its
  // plain name (64-bit) or its decorated one (32-bit); null when it has none.
  void* LibraryEntry(const char* plain, const char* decorated) const;

  typedef HRESULT(__stdcall* GetClassObjectFn)(REFCLSID, REFIID, void**);
  HMODULE module_ = nullptr;
  GetClassObjectFn getClassObject_ = nullptr;
  std::string error_;
};
