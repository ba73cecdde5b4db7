/* CallNative(entry, area, count, result, letters, returnLetter): calls a native function with the
   count 8-byte slots of area laid onto the stack as 32-bit Windows wants them (cdecl itself).
   Letters m, q and d take both halves of their slot, every other letter its low word. */
        .text
        .globl  _CallNative
        .def    _CallNative; .scl 2; .type 32; .endef
_CallNative:
        pushl   %ebp
        movl    %esp, %ebp              /* EBP keeps the stack: the callee may pop or not */
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    12(%ebp), %esi          /* area */
        movl    16(%ebp), %ecx          /* count */
        movl    24(%ebp), %edi          /* letters */
        leal    (,%ecx,4), %edx         /* bytes: one word per slot ... */
        xorl    %eax, %eax
1:      cmpl    %ecx, %eax
        jae     3f
        movzbl  (%edi,%eax), %ebx
        cmpb    $'m', %bl               /* ... and one more for each two-word letter */
        je      2f
        cmpb    $'q', %bl
        je      2f
        cmpb    $'d', %bl
        jne     9f
2:      addl    $4, %edx
9:      incl    %eax
        jmp     1b
3:      subl    %edx, %esp              /* room for the words */
        andl    $-16, %esp              /* 16-byte aligned at the call */
        movl    %esp, %edx              /* next word to write */
        xorl    %eax, %eax
4:      cmpl    %ecx, %eax
        jae     6f
        movl    (%esi,%eax,8), %ebx     /* low word of the slot */
        movl    %ebx, (%edx)
        addl    $4, %edx
        movzbl  (%edi,%eax), %ebx
        cmpb    $'m', %bl
        je      5f
        cmpb    $'q', %bl
        je      5f
        cmpb    $'d', %bl
        jne     8f
5:      movl    4(%esi,%eax,8), %ebx    /* high word of a two-word letter */
        movl    %ebx, (%edx)
        addl    $4, %edx
8:      incl    %eax
        jmp     4b
6:      call    *8(%ebp)
        cld                             /* a callee that left the direction flag set would turn
                                           every later string copy of the host backwards */
        movl    20(%ebp), %ecx          /* result */
        movl    %eax, 0(%ecx)           /* EDX:EAX, the integer result */
        movl    %edx, 4(%ecx)
        movl    $0, 8(%ecx)             /* no floating result unless the letter says so */
        movl    $0, 12(%ecx)
        movzbl  28(%ebp), %eax          /* returnLetter */
        cmpb    $'f', %al
        jne     7f
        fstps   8(%ecx)                 /* pops ST0 as a float */
        jmp     10f
7:      cmpb    $'d', %al
        jne     10f
        fstpl   8(%ecx)                 /* pops ST0 as a double */
10:     leal    -12(%ebp), %esp         /* undo whatever the callee did to ESP */
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
