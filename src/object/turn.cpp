// The slow paths of a thread's turn: making it, queueing for it, handing it over, letting waiters go.
#include "object/turn.h"
#include "module/module_state.h"

namespace {

// Under waitersLock.
void Unlink(Turn* turn, TurnWaiter* waiter) {
  for (TurnWaiter** link = &turn->waiters; *link != nullptr; link = &(*link)->next) {
    if (*link == waiter) {
      *link = waiter->next;
      return;
    }
  }
}

void WakeAll(Turn* turn) {
  EnterCriticalSection(&turn->waitersLock);
  for (TurnWaiter* waiter = turn->waiters; waiter != nullptr; waiter = waiter->next) SetEvent(waiter->wake);
  LeaveCriticalSection(&turn->waitersLock);
}

inline bool Refused(const Turn* turn, const TurnWaiter& waiter) {
  return __atomic_load_n(&waiter.cancelled, __ATOMIC_ACQUIRE) != 0 ||
         __atomic_load_n(&turn->ended, __ATOMIC_ACQUIRE) != 0;
}

// Under waitersLock, with the turn held and someone queued: the turn changes hands, to the oldest
// waiter, who leaves the queue and the count here.
void GrantOldest(Turn* turn) {
  TurnWaiter* oldest = turn->waiters;
  turn->waiters = oldest->next;
  InterlockedExchangeAdd(&turn->state, -2);
  __atomic_store_n(&oldest->granted, 1, __ATOMIC_RELEASE);
  SetEvent(oldest->wake);
}

// The foreign lock's holder no longer waits for the owner: a destruction has nothing to cancel.
void StopWaitingForOwner(Turn* turn) {
  EnterCriticalSection(&turn->waitersLock);
  turn->holder = nullptr;
  __atomic_store_n(&turn->ownerOutWanted, 0, __ATOMIC_RELAXED);
  LeaveCriticalSection(&turn->waitersLock);
}

}  // namespace

Turn* AdoptThreadTurn() {
  Turn* turn = static_cast<Turn*>(TlsGetValue(g_module.turnSlot));
  if (turn == nullptr) {
    turn = static_cast<Turn*>(HeapAlloc(g_module.processHeap, HEAP_ZERO_MEMORY, sizeof(Turn)));
    if (turn == nullptr) return nullptr;
    // Made while the thread runs script (it is creating an object): the turn is the thread's.
    turn->ownerOut = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (turn->ownerOut == nullptr) {
      HeapFree(g_module.processHeap, 0, turn);
      return nullptr;
    }
    turn->ownerIn = 1;
    turn->references = 1;  // the thread's, given back when it ends
    turn->ownerThread = GetCurrentThreadId();
    InitializeCriticalSection(&turn->waitersLock);
    TlsSetValue(g_module.turnSlot, turn);
  }
  InterlockedIncrement(&turn->references);
  return turn;
}

void ReleaseTurn(Turn* turn) {
  if (InterlockedDecrement(&turn->references) != 0) return;
  CloseHandle(turn->ownerOut);
  DeleteCriticalSection(&turn->waitersLock);
  HeapFree(g_module.processHeap, 0, turn);
}

void EndThreadTurn() {
  Turn* turn = static_cast<Turn*>(TlsGetValue(g_module.turnSlot));
  if (turn == nullptr) return;
  TlsSetValue(g_module.turnSlot, nullptr);
  __atomic_store_n(&turn->ended, 1, __ATOMIC_SEQ_CST);
  // A thread that ends while running script (or inside a callback) is out for good; the foreign
  // lock's holder and every queued waiter find the turn ended and leave without running.
  __atomic_store_n(&turn->ownerIn, 0, __ATOMIC_SEQ_CST);
  SetEvent(turn->ownerOut);
  WakeAll(turn);
  ReleaseTurn(turn);
}

void CancelTurnWaiters(Turn* turn, const void* object) {
  EnterCriticalSection(&turn->waitersLock);
  for (TurnWaiter* waiter = turn->waiters; waiter != nullptr; waiter = waiter->next) {
    if (waiter->object != object) continue;
    __atomic_store_n(&waiter->cancelled, 1, __ATOMIC_RELEASE);
    SetEvent(waiter->wake);
  }
  if (turn->holder != nullptr && turn->holder->object == object) {
    __atomic_store_n(&turn->holder->cancelled, 1, __ATOMIC_RELEASE);
    SetEvent(turn->ownerOut);
  }
  LeaveCriticalSection(&turn->waitersLock);
}

void WakeWaitingHolder(Turn* turn) { SetEvent(turn->ownerOut); }

void TakeBackOwnTurnAfterOthers(Turn* turn) {
  // Out again, so that the foreign callback ahead runs to its end; then in line for the foreign
  // lock like any callback, in with it held, and the lock given on: whoever takes it next finds
  // the owner in and waits for it to go out.
  GiveUpOwnTurn(turn);
  if (!TryTakeTurn(turn)) WaitForTurn(turn, nullptr);
  __atomic_exchange_n(&turn->ownerIn, 1, __ATOMIC_SEQ_CST);
  GiveTurn(turn);
}

bool WaitForOwnerOut(Turn* turn, const void* object) {
  TurnWaiter waiter = {object, nullptr, nullptr, 0, 0};
  bool registered = false;
  for (;;) {
    // The lock was taken with a full barrier; the owner writes ownerIn with one before it reads
    // the lock, so one of the two sees the other.
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    if (__atomic_load_n(&turn->ended, __ATOMIC_ACQUIRE) != 0 ||
        __atomic_load_n(&waiter.cancelled, __ATOMIC_ACQUIRE) != 0) {
      break;
    }
    if (__atomic_load_n(&turn->ownerIn, __ATOMIC_SEQ_CST) == 0) {
      if (registered) {
        StopWaitingForOwner(turn);
        // Cancelled between the check above and the unregistering: refused all the same.
        if (__atomic_load_n(&waiter.cancelled, __ATOMIC_ACQUIRE) != 0) return false;
      }
      return true;
    }
    if (!registered) {
      EnterCriticalSection(&turn->waitersLock);
      turn->holder = &waiter;
      __atomic_store_n(&turn->ownerOutWanted, 1, __ATOMIC_SEQ_CST);
      LeaveCriticalSection(&turn->waitersLock);
      registered = true;
      continue;  // the owner may have gone out before it could see the wish
    }
    // The owner's plain store may pass its look at the wish: the wait is timed, and looks again.
    WaitForSingleObject(turn->ownerOut, 1);
  }
  if (registered) StopWaitingForOwner(turn);
  return false;
}

void HandTurnOver(Turn* turn) {
  EnterCriticalSection(&turn->waitersLock);
  TurnWaiter* oldest = turn->waiters;
  if (oldest == nullptr) {
    InterlockedExchangeAdd(&turn->state, -kTurnHeld);
  } else {
    GrantOldest(turn);  // the turn stays held: it changes hands
  }
  LeaveCriticalSection(&turn->waitersLock);
}

bool WaitForTurn(Turn* turn, const void* object) {
  TurnWaiter waiter = {object, nullptr, nullptr, 0, 0};
  EnterCriticalSection(&turn->waitersLock);
  // Given back meanwhile, with nobody queued: nothing to wait for.
  if (TryTakeTurn(turn)) {
    LeaveCriticalSection(&turn->waitersLock);
    return true;
  }
  waiter.wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (waiter.wake == nullptr) {
    LeaveCriticalSection(&turn->waitersLock);
    return false;
  }
  TurnWaiter** tail = &turn->waiters;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = &waiter;
  const LONG counted = InterlockedExchangeAdd(&turn->state, 2) + 2;
  if ((counted & kTurnHeld) == 0) {
    // Given back without a lock between the try above and this count: nobody will hand it over,
    // and nobody else can take it while waiters are counted, so it goes to the oldest waiter here.
    InterlockedExchangeAdd(&turn->state, kTurnHeld);
    GrantOldest(turn);
  }
  // The turn outlives this wait even when the object and the thread go meanwhile.
  InterlockedIncrement(&turn->references);
  LeaveCriticalSection(&turn->waitersLock);

  while (__atomic_load_n(&waiter.granted, __ATOMIC_ACQUIRE) == 0 && !Refused(turn, waiter)) {
    WaitForSingleObject(waiter.wake, INFINITE);
  }
  bool taken = false;
  EnterCriticalSection(&turn->waitersLock);
  if (__atomic_load_n(&waiter.granted, __ATOMIC_ACQUIRE) != 0) {
    taken = true;  // already out of the queue
  } else {
    Unlink(turn, &waiter);
    InterlockedExchangeAdd(&turn->state, -2);
  }
  LeaveCriticalSection(&turn->waitersLock);
  // Handed over, but refused all the same: the turn goes on to the next waiter.
  if (taken && Refused(turn, waiter)) {
    GiveTurn(turn);
    taken = false;
  }
  CloseHandle(waiter.wake);
  ReleaseTurn(turn);
  return taken;
}
