/* A stand-in of the optional error-report module ("ErrorReport.dll"): it
   records the process ids its start and stop hooks are called with, for the
   surrogate test to read back. */
#include <windows.h>

static DWORD g_started[8], g_stopped[8];
static LONG g_starts, g_stops;

void __stdcall StartMonitoring(DWORD processId) {
  LONG i = InterlockedIncrement(&g_starts) - 1;
  if (i < 8) g_started[i] = processId;
}

void __stdcall StopMonitoring(DWORD processId) {
  LONG i = InterlockedIncrement(&g_stops) - 1;
  if (i < 8) g_stopped[i] = processId;
}

/* The calls so far: counts, and the first ids (up to 8 of each). */
void __stdcall ErrorReportCalls(LONG* starts, DWORD* started, LONG* stops, DWORD* stopped) {
  int i;
  *starts = g_starts;
  *stops = g_stops;
  for (i = 0; i < 8; ++i) {
    started[i] = g_started[i];
    stopped[i] = g_stopped[i];
  }
}
