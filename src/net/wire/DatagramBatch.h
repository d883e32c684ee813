#ifndef YOX_NET_WIRE_DATAGRAMBATCH_H
#define YOX_NET_WIRE_DATAGRAMBATCH_H

#include <cstdint>
#include <vector>

// Datagrams back to back, for one sendmmsg.
struct CDatagramBatch
{
	std::vector<unsigned char> bytes;
	std::vector<uint16_t> lengths;

	void Clear()
	{
		bytes.clear();
		lengths.clear();
	}
};

#endif
