// Method-10 package decoder and the CRC-16 that checks every decoded member.
//
// The decoder is resumable: it keeps all of its state in a work area that the
// caller allocates (pak_decoder_size() bytes, suitably aligned for 16-bit
// members, as any heap block is) and prepares with pak_start().  Each call to
// pak_decode() takes what it can of the input chunk, writes what fits into the
// output buffer and reports both counts, so any chunking of input and output
// yields the same bytes.  The decoder never allocates.
#pragma once

#include <cstddef>
#include <cstdint>

// Work sizes of the kit's two coders; callers allocate the larger of the two.
unsigned pak_decoder_size();
unsigned pak_coder_size();

// Prepares the work area for one member.
void pak_start(void* work);

// Decodes from in[0 .. *inlen) into out[0 .. *outlen).  On return *inlen holds
// the input bytes consumed and *outlen the bytes written.  `last` is 1 when
// this input chunk ends the member's compressed data.  Returns 1 once the
// member is complete (end code seen, or the last chunk consumed with every
// decoded byte delivered), else 0.  A call with an empty input chunk is
// allowed: it delivers output still pending from the previous call.
int pak_decode(const unsigned char* in, uint16_t* inlen, unsigned char* out, uint16_t* outlen, void* work, int last);

// CRC-16/ARC (reflected polynomial 0xA001, start value 0) over count bytes.
uint16_t crc16_update(uint16_t crc, size_t count, const unsigned char* bytes);
