// The argument bytes a callee pops: the stack pointer right after the call
// minus the stack pointer right before it. The saved pointer restores the
// stack whatever the callee did, so a wrong callee fails the check instead
// of wrecking this frame. ebx, esi, edi and ebp are kept by any conforming
// callee; one that clobbers ebx shows as a wrong count.
#include "tests/windows/stack_probe.h"

asm(R"(
    .text
    .globl _sondrel_call_measuring_pop
    .def _sondrel_call_measuring_pop; .scl 2; .type 32; .endef
_sondrel_call_measuring_pop:
    pushl %ebp
    movl  %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl  16(%ebp), %ecx        # count
    movl  12(%ebp), %esi        # args
    movl  %esp, %edi            # the stack before the arguments
1:  testl %ecx, %ecx
    jz    2f
    decl  %ecx
    pushl (%esi,%ecx,4)         # last argument first: the first ends lowest
    jmp   1b
2:  movl  %esp, %ebx            # the stack as the callee finds it
    call  *8(%ebp)
    movl  20(%ebp), %ecx
    movl  %eax, (%ecx)          # the callee's result
    movl  %esp, %eax
    subl  %ebx, %eax            # bytes popped by the callee
    movl  %edi, %esp
    popl  %edi
    popl  %esi
    popl  %ebx
    popl  %ebp
    ret
)");
