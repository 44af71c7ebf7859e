// The console of the Windows test build (CARNET_CONSOLE_SEAM): standard
// input reads as a console at which "Ana" and Enter were typed, and then
// Ctrl-C, reported as Windows' ReadConsoleW() reports it: success, no
// characters, ERROR_OPERATION_ABORTED.  The console handler is called as
// Windows calls it, on a thread of its own, at once or a little later;
// or, as at Wine's console at times, not at all (CARNET_SEAM_CTRL = now,
// late or never).
#include <windows.h>

#include <cstdlib>
#include <cstring>

static PHANDLER_ROUTINE handler;

void seamhandler(PHANDLER_ROUTINE h)
{
	handler = h;
}

bool seamconsole(HANDLE h)
{
	return h == GetStdHandle(STD_INPUT_HANDLE);
}

// What Windows does with a Ctrl-C: the handlers in turn, and where none
// takes it, the end of the run.
static DWORD WINAPI deliver(LPVOID late)
{
	if (late)
		Sleep(300);
	if (!handler || !handler(CTRL_C_EVENT))
		ExitProcess(STATUS_CONTROL_C_EXIT);
	return 0;
}

BOOL WINAPI seamreadconsole(HANDLE, LPVOID to, DWORD n, LPDWORD read, PCONSOLE_READCONSOLE_CONTROL)
{
	static int calls;
	static const wchar_t typed[] = L"Ana\r\n";
	if (calls++ == 0 && n >= 5) {
		memcpy(to, typed, 5 * sizeof(wchar_t));
		*read = 5;
		return TRUE;
	}
	const char *when = getenv("CARNET_SEAM_CTRL");
	if (!when || strcmp(when, "never") != 0) {
		void *late = when && strcmp(when, "late") == 0 ? &calls : nullptr;
		CreateThread(nullptr, 0, deliver, late, 0, nullptr);
	}
	*read = 0;
	SetLastError(ERROR_OPERATION_ABORTED);
	return TRUE;
}
