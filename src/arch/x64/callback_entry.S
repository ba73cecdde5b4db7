/* CallbackEntry: the routine every callback thunk calls.
   On entry RCX = the CallbackRecord, RDX = the stack pointer at thunk entry, and XMM0 to XMM3
   still hold the native caller's floating parameters; [RSP] is the return address into the thunk.
   Nothing compiled may run before those four registers are saved, since compiled code is free
   to use them. */
        .text
        .globl  CallbackEntry
        .def    CallbackEntry; .scl 2; .type 32; .endef
        .seh_proc CallbackEntry
CallbackEntry:
        pushq   %rbp                    /* keep the caller's frame pointer (non-volatile) */
        .seh_pushreg %rbp
        movq    %rsp, %rbp              /* frame pointer: the unwinder finds the pushed RBP from it */
        .seh_setframe %rbp, 0
        subq    $0x40, %rsp             /* 32-byte home area + 32 bytes for XMM0-3; RSP stays 16-aligned */
        .seh_stackalloc 0x40
        .seh_endprologue
        movq    %xmm0, 0x20(%rsp)       /* low 8 bytes of XMM0: a double, or a float in its low 4 */
        movq    %xmm1, 0x28(%rsp)       /* the same for XMM1 */
        movq    %xmm2, 0x30(%rsp)       /* XMM2 */
        movq    %xmm3, 0x38(%rsp)       /* XMM3 */
        leaq    0x20(%rsp), %r8         /* third argument: the saved registers; RCX, RDX unchanged */
        callq   DispatchCallback        /* RAX = the native result bits */
        movq    %rax, %xmm0             /* the same bits for a floating result */
        leaq    0(%rbp), %rsp           /* epilogue: drop the local area */
        popq    %rbp                    /* restore the caller's frame pointer */
        retq                            /* back into the thunk, which returns to the native caller */
        .seh_endproc
