// Clang's thread-safety attributes: what each mutex guards and which functions need it
// held, checked by -Wthread-safety (the lint runs it). GCC, which builds the product,
// knows none of them: there every macro is empty.
//
//   base::Mutex mu_;
//   int count_ GUARDED_BY(mu_) = 0;       // read or written only with mu_ held
//   void add_locked() REQUIRES(mu_);      // the caller holds mu_
//   void add() EXCLUDES(mu_);             // takes mu_ itself
//
// A lambda is checked as a function of its own: one that runs with a lock held (a
// condition variable's predicate) says so, `[&]() REQUIRES(mu_) { return ready_; }`.
#pragma once

#if defined(__clang__)
#define KELVA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KELVA_THREAD_ANNOTATION(x)
#endif

// A type that is a lock ("mutex"), and a type whose object holds one for its lifetime.
#define CAPABILITY(x) KELVA_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY KELVA_THREAD_ANNOTATION(scoped_lockable)

// A member read or written only with the lock held; a pointer whose pointee is.
#define GUARDED_BY(x) KELVA_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) KELVA_THREAD_ANNOTATION(pt_guarded_by(x))

// The lock order: this lock is taken before (after) the others.
#define ACQUIRED_BEFORE(...) KELVA_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) KELVA_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// A function called with the lock held (exclusively or shared), and one called without.
#define REQUIRES(...) KELVA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) KELVA_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) KELVA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// A function that takes (gives up) the lock; TRY_ACQUIRE takes it when it returns `b`.
#define ACQUIRE(...) KELVA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) KELVA_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) KELVA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) KELVA_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) KELVA_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KELVA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// A function that returns only when the lock is held; one that returns the lock.
#define ASSERT_CAPABILITY(x) KELVA_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) KELVA_THREAD_ANNOTATION(lock_returned(x))

// A function the analysis does not read: its locking is beyond what the attributes say.
#define NO_THREAD_SAFETY_ANALYSIS KELVA_THREAD_ANNOTATION(no_thread_safety_analysis)
