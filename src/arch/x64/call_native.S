/* CallNativeSmall and CallNativeLarge(entry, area, slotCount, result, fault): call a native function
   under the Windows x64 convention with a copy of the argument area at the stack pointer, and catch
   what the callee raises (CallGuardHandler, on the unwind data of each).
   RCX = entry, RDX = area, R8 = slot count (even, >= 4, at most the routine's area), R9 =
   NativeResult*, [RSP+40] = NativeFault*. RAX = 0 when the callee returned, 1 when the guard caught
   an exception and *fault describes it.

   The area has a fixed size in each routine, so the unwinder finds this frame from RSP alone: the
   callee may have left any register, RBP included, changed when it faulted. Every non-volatile
   integer register is saved here and put back on both ways out, so a faulting callee that had
   changed one without unwind data leaves the caller intact. */
#include "call_frame.h"

        .macro  CALL_NATIVE name, areaBytes, cookie
        .text
        .globl  \name
        .def    \name; .scl 2; .type 32; .endef
        .seh_proc \name
\name:
        pushq   %rbp                    /* keeps RSP across the call: the callee may leave it anywhere */
        .seh_pushreg %rbp
        pushq   %rbx                    /* keeps the result pointer across the call */
        .seh_pushreg %rbx
        pushq   %rsi                    /* the other six are only saved, for the way out of a fault */
        .seh_pushreg %rsi
        pushq   %rdi
        .seh_pushreg %rdi
        pushq   %r12
        .seh_pushreg %r12
        pushq   %r13
        .seh_pushreg %r13
        pushq   %r14
        .seh_pushreg %r14
        pushq   %r15
        .seh_pushreg %r15
        subq    $(\areaBytes + 24), %rsp /* area, fault pointer, modes, marker (call_frame.h); */
        .seh_stackalloc (\areaBytes + 24) /* 16-byte aligned from here on */
        .seh_endprologue
        movq    (\areaBytes + 128)(%rsp), %rax /* the fifth argument, above 8 pushes, return address, home */
        movq    %rax, (\areaBytes + CALL_FAULT_POINTER)(%rsp) /* where the guard finds the fault record */
        stmxcsr (\areaBytes + CALL_MODES)(%rsp)     /* the floating-point modes, for the way out of a fault */
        fnstcw  (\areaBytes + CALL_MODES + 4)(%rsp)
        leaq    (\areaBytes + CALL_MARKER)(%rsp), %r10 /* the marker: its own address, */
        movabsq $\cookie, %r11
        xorq    %r11, %r10                      /* encoded with the routine's cookie */
        movq    %r10, (\areaBytes + CALL_MARKER)(%rsp)
        movq    %rsp, %rbp
        movq    %r9, %rbx               /* result pointer */
        movq    %rcx, %rax              /* entry */
        xorl    %r11d, %r11d            /* copy the area up, slot 0 lowest, in 8-byte moves: the */
1:      movq    (%rdx,%r11,8), %rcx     /* slots were just stored 8 bytes at a time, and a wider */
        movq    %rcx, (%rsp,%r11,8)     /* load of them would stall on store forwarding */
        addq    $1, %r11
        cmpq    %r8, %r11
        jb      1b
        movq    0(%rdx), %rcx           /* slots 0-3 into the integer parameter registers, from */
        movq    16(%rdx), %r8           /* the source so that no load waits for the copy */
        movq    24(%rdx), %r9
        movq    8(%rdx), %rdx
        movq    %rcx, %xmm0             /* and into the floating-point ones, whatever the letter */
        movq    %rdx, %xmm1
        movq    %r8, %xmm2
        movq    %r9, %xmm3
        callq   *%rax
        cld                             /* a callee that left the direction flag set would turn
                                           every later string copy of the host backwards */
        movq    %rax, 0(%rbx)           /* both result registers */
        movq    %xmm0, 8(%rbx)
        xorl    %eax, %eax              /* the callee returned */
2:      movq    %rbp, %rsp              /* undo whatever the callee did to RSP */
        movq    $0, (\areaBytes + CALL_MARKER)(%rsp) /* the frame is no longer live */
        addq    $(\areaBytes + 24), %rsp
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rdi
        popq    %rsi
        popq    %rbx
        popq    %rbp
        retq
        /* The guard unwinds to here, or resumes here after a stack overflow: RSP is this frame's
           again, every other register may be the callee's. */
        .globl  \name\()Resume
\name\()Resume:
        movq    %rsp, %rbp
        ldmxcsr (\areaBytes + CALL_MODES)(%rsp) /* the callee may have unmasked floating-point traps */
        fnclex                          /* a pending x87 exception would fault at the next use */
        fldcw   (\areaBytes + CALL_MODES + 4)(%rsp)
        cld
        movl    $1, %eax                /* caught */
        jmp     2b
        .seh_handler CallGuardHandler, @except, @unwind
        .seh_handlerdata
        .rva    \name\()Resume          /* GuardData: where to resume, */
        .long   \areaBytes              /* and where the fault pointer lies above the frame's RSP */
        .text
        .seh_endproc
        .endm

        CALL_NATIVE CallNativeSmall, CALL_SMALL_AREA, CALL_SMALL_COOKIE
        CALL_NATIVE CallNativeLarge, CALL_LARGE_AREA, CALL_LARGE_COOKIE
