// This file contains the threads of os.h on POSIX systems, apart from
// os_posix.cpp so that carnet, which starts none, links none of the C
// library's thread start: glibc's brings the resolver's state and its
// readers with it, 55 KiB of code that a static carnet would map, and
// page in, on every record it stores.
#include "os.h"

#include <cerrno>
#include <cstdlib>
#include <pthread.h>

namespace {
struct threadstart {
	void (*fn)(void *);
	void *arg;
};
}

static void *threadmain(void *p)
{
	threadstart st = *static_cast<threadstart *>(p);
	free(p);
	st.fn(st.arg);
	return nullptr;
}

int osstartthread(void (*fn)(void *), void *arg, osthread *t)
{
	threadstart *st = static_cast<threadstart *>(malloc(sizeof(threadstart)));
	if (!st)
		return ENOMEM;
	*st = {fn, arg};
	pthread_t id;
	if (int err = pthread_create(&id, nullptr, threadmain, st)) {
		free(st);
		return err;
	}
	*t = static_cast<osthread>(id);
	return 0;
}

void osjointhread(osthread t)
{
	pthread_join(static_cast<pthread_t>(t), nullptr);
}

void osdetachthread(osthread t)
{
	pthread_detach(static_cast<pthread_t>(t));
}
