// The send path must not go to the heap per message: the relay queues about
// 300,000 messages a second. The address sanitizer's allocation hooks count
// what the send path asks for; in a build without it the test is skipped.

#include <gtest/gtest.h>

#include "net/ReliabilityLink.h"

#if defined(__SANITIZE_ADDRESS__)
#define YOX_ALLOCATION_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define YOX_ALLOCATION_HOOKS 1
#endif
#endif

#ifdef YOX_ALLOCATION_HOOKS
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void *, size_t),
                                                         void (*onFree)(const volatile void *));
#endif

namespace
{

bool g_countAllocations = false;
size_t g_allocations = 0;

#ifdef YOX_ALLOCATION_HOOKS
void OnMalloc(const volatile void *, size_t)
{
	if (g_countAllocations)
		++g_allocations;
}

void OnFree(const volatile void *) {}

bool InstallHooks()
{
	static bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
	return installed;
}
#else
bool InstallHooks()
{
	return false;
}
#endif

} // namespace

TEST(ReliabilityAllocations, SendPathAllocatesNothingPerMessageOnceWarm)
{
	if (!InstallHooks())
		GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
	// In the first minute (everything reliable, acknowledged) and after it.
	for (RakNetTime start : {RakNetTime(0), RakNetTime(61000)})
	{
		SCOPED_TRACE(start);
		CRelayLoad load(start);
		g_allocations = 0;
		load.Run(20, &g_countAllocations); // warming up: pools and rings grow
		EXPECT_GT(g_allocations, 0u);
		g_allocations = 0;
		load.Run(100, &g_countAllocations); // 150,000 messages
		EXPECT_LT(g_allocations, 100u);
	}
}
