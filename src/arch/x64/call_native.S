/* CallNative(entry, area, slotCount, result): calls a native function under the Windows x64
   convention with a copy of the argument area at the stack pointer.
   RCX = entry, RDX = area, R8 = slot count (even, >= 4), R9 = NativeResult*. */
        .text
        .globl  CallNative
        .def    CallNative; .scl 2; .type 32; .endef
        .seh_proc CallNative
CallNative:
        pushq   %rbp                    /* frame pointer: the callee may leave RSP anywhere */
        .seh_pushreg %rbp
        pushq   %rbx                    /* keeps the result pointer across the call */
        .seh_pushreg %rbx
        subq    $8, %rsp                /* RSP is 16-byte aligned from here on */
        .seh_stackalloc 8
        movq    %rsp, %rbp
        .seh_setframe %rbp, 0
        .seh_endprologue
        movq    %r9, %rbx               /* result pointer */
        movq    %rcx, %rax              /* entry */
        leaq    (,%r8,8), %r10          /* area size in bytes, a multiple of 16 */
        subq    %r10, %rsp              /* make room for the area on top of the stack */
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
        movq    %rbp, %rsp              /* undo whatever the callee did to RSP */
        addq    $8, %rsp
        popq    %rbx
        popq    %rbp
        retq
        .seh_endproc
