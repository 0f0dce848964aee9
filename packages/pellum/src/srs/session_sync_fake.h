// Test stand-in for card sync's session services: card sync's own merge and push,
// counting the calls.
#pragma once

#include <atomic>

#include "pellum/flash/replicator.h"
#include "pellum/srs/session.h"

namespace pellum::srs::testing {

class FakeSessionSync final : public session::SessionSync {
 public:
  std::atomic<int> absorbs{0};
  std::atomic<int> pushes{0};

  base::Result<db::ReviewSessionRow> absorb_review_session(const db::PellumPool& pool,
                                                           const vantrel::records::ReviewSession& s,
                                                           const session::UserId& user) override {
    ++absorbs;
    return real_.absorb_review_session(pool, s, user);
  }
  base::Result<void> push_sessions_for_account(const db::PellumPool& pool) override {
    ++pushes;
    return real_.push_sessions_for_account(pool);
  }

 private:
  flash::replicator::CardSyncSessions real_;
};

}  // namespace pellum::srs::testing
