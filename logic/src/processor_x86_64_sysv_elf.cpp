// The processor's part of the platform layer on x86-64, System V calling convention, ELF objects:
// the pause instruction for spinning, and a few instructions of assembly for running on a stack of
// the runtime's own.
#include "platform.hpp"

// kestrane_run_on_stack(body, context, top): saves the caller's frame pointer, keeps the caller's
// stack pointer in rbp, moves to `top` and calls body(context); then returns on the caller's
// stack. The call frame information computes the frame's canonical address from rbp, which points
// into the caller's stack throughout: an unwinder (exceptions, pthread_exit, pthread_cancel,
// debuggers) that reaches this frame from body's continues straight in the caller's frames.
// No landing pad here: nothing needs undoing, since only rsp and rbp change, and rbp is restored
// by the unwinder from this frame's information.
extern "C" void kestrane_run_on_stack(void (*body)(void*), void* context, void* top);

asm(R"(
        .pushsection .text
        .p2align 4
        .globl kestrane_run_on_stack
        .hidden kestrane_run_on_stack
        .type kestrane_run_on_stack, @function
kestrane_run_on_stack:
        .cfi_startproc
)"
#if defined(__CET__)
    "        endbr64\n"
#endif
    R"(
        pushq %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        movq %rsp, %rbp
        .cfi_def_cfa_register %rbp
        movq %rdx, %rsp
        movq %rdi, %rax
        movq %rsi, %rdi
        callq *%rax
        movq %rbp, %rsp
        .cfi_def_cfa_register %rsp
        popq %rbp
        .cfi_restore %rbp
        .cfi_def_cfa_offset 8
        retq
        .cfi_endproc
        .size kestrane_run_on_stack, . - kestrane_run_on_stack
        .popsection
)");

namespace PropositionalLogic::detail::platform {

void spin_pause() noexcept { __builtin_ia32_pause(); }

void run_on_stack(void (*body)(void*), void* context, void* top) {
  kestrane_run_on_stack(body, context, top);
}

}  // namespace PropositionalLogic::detail::platform
