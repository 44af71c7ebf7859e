// The console of the Windows test build (CARNET_CONSOLE_SEAM): standard
// input reads as a console at which "Ana" and Enter were typed, and then
// Ctrl-C, reported as Windows' ReadConsoleW() reports it: success, no
// characters, ERROR_OPERATION_ABORTED.  The console handler is called as
// Windows calls it, on a thread of its own, at once or a little later;
// or, as at Wine's console at times, not at all (CARNET_SEAM_CTRL = now,
// late or never).  With slow, the handler comes at once, but the end of
// the run it asks for comes late, as on a loaded machine where its thread
// is not the next to run: until then the reading thread runs on.
#include <windows.h>

#include <cstdlib>
#include <cstring>

static PHANDLER_ROUTINE handler;
static DWORD reader; // the thread that reads the console

void seamhandler(PHANDLER_ROUTINE h)
{
	handler = h;
}

bool seamconsole(HANDLE h)
{
	return h == GetStdHandle(STD_INPUT_HANDLE);
}

static bool when(const char *is)
{
	const char *w = getenv("CARNET_SEAM_CTRL");
	return w && strcmp(w, is) == 0;
}

// What the system does with a Ctrl-C: the handlers in turn, and where
// none takes it, its own handler, which ends the run.  Wine's ends it
// with status 0, Windows' with STATUS_CONTROL_C_EXIT; this one with 0,
// so that a run that leaves its end to the system is seen.
static DWORD WINAPI deliver(LPVOID late)
{
	if (late)
		Sleep(300);
	if (!handler || !handler(CTRL_C_EVENT))
		ExitProcess(0);
	return 0;
}

// The program's own ExitProcess(); off the reading thread, late with slow.
[[noreturn]] void WINAPI seamexitprocess(UINT code)
{
	if (when("slow") && GetCurrentThreadId() != reader)
		Sleep(1000);
	ExitProcess(code);
}

BOOL WINAPI seamreadconsole(HANDLE, LPVOID to, DWORD n, LPDWORD read, PCONSOLE_READCONSOLE_CONTROL)
{
	static int calls;
	static const wchar_t typed[] = L"Ana\r\n";
	reader = GetCurrentThreadId();
	if (calls++ == 0 && n >= 5) {
		memcpy(to, typed, 5 * sizeof(wchar_t));
		*read = 5;
		return TRUE;
	}
	if (!when("never")) {
		void *late = when("late") ? &calls : nullptr;
		CreateThread(nullptr, 0, deliver, late, 0, nullptr);
	}
	*read = 0;
	SetLastError(ERROR_OPERATION_ABORTED);
	return TRUE;
}
