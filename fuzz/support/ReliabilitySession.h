#ifndef YOX_FUZZ_RELIABILITYSESSION_H
#define YOX_FUZZ_RELIABILITYSESSION_H

// A connection's reliability layer under fuzzed traffic, for fuzz_framing.
//
// Two layers share a clock that the input advances: the victim, which reads
// whatever the input makes (raw bytes, or datagrams built from compact
// message descriptions with chosen numbers, reliabilities, ordering and split
// fields, and acknowledgements of what it sent or of everything), and a
// well-behaved peer that hears only what the victim sends, minus the
// datagrams the input drops, and answers with its acknowledgements. After
// every step both layers' bounds and invariants must hold; everything the
// victim sends must be a datagram within size that reads back; everything
// the peer gets must be what the victim was asked to send, whole, without
// duplicates, ordered messages in order and sequenced ones never going back.
//
// Input: [u32 start time] then steps, each [u8 control][operands].
// control bits 3-7 advance the clock (0-23: 5 ms each, 24-31: 8 s each, so
// that hole and split time-outs pass); bits 0-2 the step:
// 0 a raw datagram [u16 length][bytes];
// 1 a built datagram [u8 counts: bits 0-2 messages, 3-5 ranges]
//   [ranges: u8 kind, u8 span] [messages: u8 form, i8 number, i8 ordering,
//   u8 split id, u8 split count, u8 split index, u8 length, bytes];
// 2 the victim sends [u8 form][u8 channel][u16 length];
// 3 an exchange with the peer [u8 victim's drops][u8 peer's drops];
// 4-7 Update alone.

#include <cstddef>
#include <cstdint>

namespace ReliabilitySession
{

void Run(const uint8_t *data, size_t size);

} // namespace ReliabilitySession

#endif
