#include "outbuf.h"

#include <cstring>

void outstart(outbuf &o, oshandle h, bool writeback, void (*onerror)(int err))
{
	o.h = h;
	o.onerror = onerror;
	o.err = 0;
	o.writeback = writeback;
	o.sum = nullptr;
	o.at = o.started = 0;
	o.len = 0;
}

void outwrite(outbuf &o, const void *p, size_t n)
{
	size_t done;
	int err = 0;
	if (o.sum) {
		digestadd(*o.sum, o.buf, o.len);
		digestadd(*o.sum, p, n);
	}
	if (o.err == 0 && o.len > 0)
		err = oswrite(o.h, o.buf, o.len, &done);
	if (err == 0 && o.err == 0 && n > 0)
		err = oswrite(o.h, p, n, &done);
	o.at += static_cast<int64_t>(o.len + n);
	o.len = 0;
	if (err && o.onerror)
		o.onerror(err);
	if (err && o.err == 0)
		o.err = err;
	// As an import's records are: so that the sync at the end waits only
	// for the last of them.
	if (o.writeback && o.at - o.started >= writebackstep) {
		oswriteback(o.h, o.started, o.at - o.started);
		o.started = o.at;
	}
}

void outadd(outbuf &o, const void *p, size_t n)
{
	if (n > sizeof o.buf) {
		outwrite(o, p, n);
		return;
	}
	memcpy(outroom(o, n), p, n);
	o.len += n;
}
