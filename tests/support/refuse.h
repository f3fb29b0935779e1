// Allocations refused on the threads that work for the main thread, as a
// memory that runs out refuses them: for tests of what those threads do
// when one fails.
#ifndef TARVO_TESTS_SUPPORT_REFUSE_H
#define TARVO_TESTS_SUPPORT_REFUSE_H

// While it lives, operator new on threads marked onworker succeeds allowed
// times in all, and after that throws std::bad_alloc, as it does where the
// memory ran out; the main thread's allocations are never refused. A test
// binary that uses it takes this file's operator new in place of the
// library's.
class RefuseOnThreads {
  public:
    explicit RefuseOnThreads(long allowed);
    ~RefuseOnThreads();
    RefuseOnThreads(const RefuseOnThreads &) = delete;
    RefuseOnThreads &operator=(const RefuseOnThreads &) = delete;
    // How many were refused so far.
    long refused() const;
};

#endif
