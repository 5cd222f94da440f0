/*
 * A fresh SharedVars holds two empty tables instead of null pointers, both flags cleared and the
 * business-items scene. The second test pins properties of the type itself, mostly at compile
 * time.
 */
#include "app/shared_vars.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

using hojinavi::SharedVars;

TEST(SharedVars, InitialValues) {
  const SharedVars shared_vars;
  // ASSERT ends the test on a null pointer, because the lines below dereference both tables.
  ASSERT_NE(shared_vars.corporate_data_by_business_items, nullptr);
  ASSERT_NE(shared_vars.corporate_data_by_tokkyo_joho, nullptr);
  EXPECT_EQ(shared_vars.corporate_data_by_business_items->num_columns(), 0u);
  EXPECT_EQ(shared_vars.corporate_data_by_business_items->num_rows(), 0u);
  EXPECT_EQ(shared_vars.corporate_data_by_tokkyo_joho->num_columns(), 0u);
  EXPECT_EQ(shared_vars.corporate_data_by_tokkyo_joho->num_rows(), 0u);
  EXPECT_FALSE(shared_vars.is_abort.load());
  EXPECT_FALSE(shared_vars.sub_thread_is_running.load());
  EXPECT_EQ(shared_vars.current_scene, hojinavi::Scene::BY_BUSINESS_ITEMS);
}

TEST(SharedVars, FlagsAreLockFreeAtomicsAndTheRecordIsNeverCopied) {
  static_assert(std::is_same_v<decltype(SharedVars::is_abort), std::atomic<bool>>);
  static_assert(std::is_same_v<decltype(SharedVars::sub_thread_is_running), std::atomic<bool>>);
  // A copy would have flags of its own, so a change to one would go unseen in the other.
  static_assert(!std::is_copy_constructible_v<SharedVars>);
  EXPECT_TRUE(std::atomic<bool>::is_always_lock_free);
}

}  // namespace
