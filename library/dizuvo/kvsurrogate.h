// The surrogate process: a separate program that hosts the plug-ins that must
// not run inside the host. The host-side manager starts it, reaches its
// manager through COM's local-server activation, and creates plug-in class
// objects in it; open file handles cross into it by duplication. This header
// declares what both sides share: the surrogate manager's interface and ids,
// the process-wide surrogate state, handle duplication and the start of the
// process.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "kvapi.h"
#include "kvdizuvo.h"
#include "kvfiomanager.h"
#include "kvsurrogateapi.h"

KV_EXTERN_C_BEGIN
// Duplicates `handle` of this process into process `processId` with the same
// access (not inheritable). S_OK, or the Win32 error as an HRESULT (E_FAIL when
// the system gives no error code).
HRESULT KVAPI DuplicateHandleToProcessId(HANDLE handle, DWORD processId, HANDLE* out);

// Inside the surrogate process: a manager flagged as the surrogate's, with the
// settings paths of the application at `appPath`, the application's texts and
// numbers and the initial metrics; *out receives it (null on failure).
HRESULT KVAPI KVDizuVO_CreateSurrogateManagerInstance(IKvDizuVOMgrForApp** out, DWORD flags,
                                                      const _KVFIO_INITIALIZATION_METRICS* metrics,
                                                      const wchar_t* appPath, const wchar_t* appText, DWORD appNumber,
                                                      DWORD appValue);
KV_EXTERN_C_END

// Starts the surrogate program suspended, lets the optional error-report
// module watch it, resumes it and gives its process id (0 on failure). With
// `process`, also its process handle (null on failure), which the caller
// closes: a process is ended or watched through its handle, which cannot come
// to name another process, never by an id the system may give out again once
// the process has ended.
HRESULT KvFio_StartSurrogateProcess(DWORD* processId, HANDLE* process = nullptr);

// The process-wide surrogate state: the managers of this process connected to
// the surrogate, and the id of the surrogate this process started (0: none).
// Changed only under a manager's access mutex.
LONG KvFio_SurrogateUserCount();
// Adds `delta` to the user count; the new count.
LONG KvFio_AddSurrogateUser(LONG delta);
void KvFio_SetSurrogateProcessId(DWORD id);
// Sets the id to 0 while it is still `id` (a connection that gives up on the
// surrogate it started forgets it, unless a newer one has started another).
void KvFio_ForgetSurrogateProcessId(DWORD id);
// Calls the error-report module's stop hook for `processId`, when loaded.
void KvFio_ErrorReportStop(DWORD processId);

// The calling thread's last error as an HRESULT; E_FAIL when it holds no error.
HRESULT KvFio_LastErrorResult();

// The results that say the surrogate (or the object's process) has gone;
// RPC_E_TIMEOUT says that it did not answer in time and was ended.
bool KvFio_IsProcessGone(HRESULT hr);

// The surrogate manager's face over a manager made by
// KVDizuVO_CreateSurrogateManagerInstance (which answers IID_IKvSurrogateManager
// with it): a separate object holding a reference to the manager.
HRESULT KvFio_CreateSurrogateFace(CKvDizuVOManager* manager, IKvSurrogateManager** out);

// How long a host waits at most for its surrogate to answer while it connects
// to it or opens a file through it (the connection, a class object's load, a
// reader's identification, path check and open, the detach). A surrogate that
// has not answered by then is ended: the call that waits on it then fails at
// once with the RPC error of a surrogate that was killed, the open fails, and
// the next one starts another surrogate. A worker call that does not come
// back even then is let go after one more bound. A connection may itself take about 12 s on a surrogate that starts
// slowly (its ten tries, then up to 10 s more for the surrogate it started)
// before the surrogate loads and registers the plug-ins; a loaded two-core
// machine was seen to take several seconds to start a Wine process. 30 s is
// more than twice all of that, and short enough that a host comes back.
constexpr DWORD kKvSurrogateAnswerMs = 30000;

// The worker thread of a manager: a multithreaded-apartment thread that runs
// one call at a time for its callers (class-object loads). What the thread and
// its callers share (the call, its result, the events) is a block counted by
// reference, so a caller may stop waiting before a call returns: the thread
// then ends once its call returns, and the next call starts a new thread.
class CKvWorkerThread {
 public:
  typedef DWORD(__stdcall* Function)(DWORD_PTR argument);
  // Called on the waiting thread when a call is late: ends what the call
  // waits on (true), or says that it waits on nothing that can be ended
  // (false).
  typedef bool(__stdcall* Late)(DWORD_PTR argument);
  CKvWorkerThread() = default;
  ~CKvWorkerThread() { Stop(); }
  CKvWorkerThread(const CKvWorkerThread&) = delete;
  CKvWorkerThread& operator=(const CKvWorkerThread&) = delete;

  HRESULT Start();
  // Ends the thread; one held in a call that does not come back within
  // kKvSurrogateAnswerMs is let go (it ends when its call returns).
  void Stop();
  // Runs function(argument) on the thread and gives its result; on the worker
  // thread itself the function is called directly. A call that has not come
  // back within `boundMs` is late: `late(lateArgument)` runs and, when it
  // ended what the call waits on, the call has `boundMs` more to come back
  // (when it ended nothing, the wait goes on; without `late` the call is let
  // go at once). Results: S_OK with *result once the call came back, late or
  // not (the call's own result tells how it went); RPC_E_TIMEOUT when it was
  // let go, without a result; or the failure to start the thread, in which
  // case the function never ran. After RPC_E_TIMEOUT the function runs on:
  // whatever it reaches through its argument must stay valid until it
  // returns (its caller shares it by reference count), and it must leave its
  // caller's state alone (see BeginResults).
  HRESULT Run(Function function, DWORD_PTR argument, DWORD* result, DWORD boundMs = INFINITE, Late late = nullptr,
              DWORD_PTR lateArgument = 0);
  // On a worker thread: whether the caller of the call it runs stopped
  // waiting for it (the call must then leave its caller's state alone).
  static bool CallAbandoned();
  // A call that writes what it learned into its caller's state does so
  // between BeginResults and EndResults: while it does, its caller cannot
  // give up on it, and BeginResults is false (with nothing to end) once the
  // caller has given up, so that a call let go never writes into state that
  // its caller has gone on with. Off the worker thread both do nothing
  // (BeginResults is true). No call into another process between the two.
  static bool BeginResults();
  static void EndResults();
  DWORD ThreadId() const { return threadId_; }
  bool Running() const { return thread_ != nullptr; }

 private:
  struct Shared;
  // What the calling worker thread shares with its owner (null elsewhere).
  static thread_local Shared* current_;
  static unsigned __stdcall Main(void* shared);
  // Forgets the thread: closes its handle and drops this side's reference.
  void LetGo();
  Shared* shared_ = nullptr;
  HANDLE thread_ = nullptr;
  DWORD threadId_ = 0;
};
