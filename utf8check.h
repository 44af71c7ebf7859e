// Whether bytes are UTF-8, judged a block at a time: the same judgement
// as utf8valid()'s, which it passes to only where it needs the place of
// what is wrong.  Nearly every field carnet reads is UTF-8, so the
// question asked of nearly every byte is only yes or no.
#pragma once

#include <cstddef>

// Whether all n bytes at p are UTF-8, as utf8valid() would find them: a
// text that ends inside a letter is not.  Chosen once a run, by what the
// processor has: AVX2 (32 bytes at a time), SSSE3 (16), or the plain way
// (ASCII skipped 16 bytes at a time, each letter beyond it checked alone).
bool utf8check(const unsigned char *p, size_t n);

// Each way by itself, for the tests to hold to utf8valid().  A way the
// processor does not have is not run: utf8has() says which it has.
enum utf8way { utf8plain, utf8ssse3, utf8avx2, utf8ways };
bool utf8has(utf8way w);
bool utf8checkwith(utf8way w, const unsigned char *p, size_t n);
