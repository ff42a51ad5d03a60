// The process's table of named objects and the hook that may stand in for it.
#include "health/datarepository.h"

#include <gtest/gtest.h>

#include "support/freshprocess.h"

namespace {

// The stored objects are ints on this test's stack, so a replacing store, a removal and the
// table's own destruction must all leave them undeleted.
TEST(DataRepository, StoresPointersUnderByteExactNamesWithoutOwningThem) {
    DataRepository table;
    int first = 1, second = 2, other = 3;
    EXPECT_EQ(table.getObject("healthDriverFacade"), nullptr) << "never stored";
    table.setObject("healthDriverFacade", &first);
    table.setObject("other", &other);
    EXPECT_EQ(table.getObject("healthDriverFacade"), &first);
    EXPECT_EQ(table.getObject("HealthDriverFacade"), nullptr) << "case matters";
    EXPECT_EQ(table.getObject("healthDriverFacade "), nullptr);

    table.setObject("healthDriverFacade", &second);
    EXPECT_EQ(table.getObject("healthDriverFacade"), &second) << "the second store replaces the first";
    EXPECT_EQ(first, 1) << "the replaced object is left alone";

    table.removeObject("never stored");
    EXPECT_EQ(table.getObject("other"), &other) << "removing an unknown name changes nothing";
    table.removeObject("healthDriverFacade");
    EXPECT_EQ(table.getObject("healthDriverFacade"), nullptr);
    EXPECT_EQ(table.getObject("other"), &other);

    // A stored null reads back just like a name that was never stored; getObject alone cannot tell
    // the two apart.
    table.setObject("null", nullptr);
    EXPECT_EQ(table.getObject("null"), nullptr);
}

// Both hooks add to this one count, so the test below sees 2 after two null answers and 3 after
// the first answer from HookTable.
int hook_calls = 0;
DataRepository* hook_table = nullptr;
DataRepository* NullRepository() {
    ++hook_calls;
    return nullptr;
}
// Reads hook_table at the time of the call, so the pointer is set before this hook is installed.
DataRepository* HookTable() {
    ++hook_calls;
    return hook_table;
}

TEST(DataRepository, TheProcessInstanceOrTheHooksAnswerAtEveryCall) {
    DataRepository* const builtIn = DataRepository::instance();
    ASSERT_NE(builtIn, nullptr);
    EXPECT_EQ(DataRepository::instance(), builtIn);
    // The mark lets the last check show that the contents survived the hooks, not just the
    // address.
    builtIn->setObject("mark", builtIn);

    setDataRepositoryFactory(NullRepository);
    EXPECT_EQ(DataRepository::instance(), nullptr);
    EXPECT_EQ(DataRepository::instance(), nullptr);
    EXPECT_EQ(hook_calls, 2) << "nothing is cached from the hook";

    DataRepository replacement;
    hook_table = &replacement;
    setDataRepositoryFactory(HookTable);
    EXPECT_EQ(DataRepository::instance(), &replacement);
    EXPECT_EQ(hook_calls, 3);

    // A null factory takes the hook out, which also has to happen before the local replacement
    // table goes out of scope.
    setDataRepositoryFactory(nullptr);
    EXPECT_EQ(DataRepository::instance(), builtIn) << "the built-in instance stays alive and comes back";
    EXPECT_EQ(builtIn->getObject("mark"), builtIn);
}

TEST(DataRepository, ANullHookBeforeFirstUseStillMakesTheBuiltInInstance) {
    // The built-in instance is made once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The hook answers before any built-in instance exists. Its null must not be remembered as the
    // instance, or the later call without a hook would return null too.
    setDataRepositoryFactory(NullRepository);
    EXPECT_EQ(DataRepository::instance(), nullptr);
    setDataRepositoryFactory(nullptr);
    DataRepository* const made = DataRepository::instance();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(DataRepository::instance(), made);
}

}  // namespace
