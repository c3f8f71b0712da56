/* The script engine of the web view: duktape, compiled from the single source file and the
 * configuration header its Debian development package ships, with settings its shared library
 * lacks:
 *  - an instruction counter and the execution-time check it calls, so that the view can stop
 *    a script that does not end (the check is pagescript.cpp's KestrelScriptOverTime), and
 *    two helpers below that reach into the engine for the same purpose;
 *  - lower recursion limits, so that a deeply nested script or expression fails with an error
 *    long before it reaches the end of the stack of the user-interface thread that runs it,
 *    also in a sanitizer build, whose frames are larger. */
#define DUK_COMPILING_DUKTAPE
#include KESTREL_DUKTAPE_CONFIG

#define DUK_USE_INTERRUPT_COUNTER
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) KestrelScriptOverTime(udata)
int KestrelScriptOverTime(void *udata);

#undef DUK_USE_COMPILER_RECLIMIT
#define DUK_USE_COMPILER_RECLIMIT 400
#undef DUK_USE_NATIVE_CALL_RECLIMIT
#define DUK_USE_NATIVE_CALL_RECLIMIT 250
#undef DUK_USE_JSON_DEC_RECLIMIT
#define DUK_USE_JSON_DEC_RECLIMIT 500
#undef DUK_USE_JSON_ENC_RECLIMIT
#define DUK_USE_JSON_ENC_RECLIMIT 500
#undef DUK_USE_CBOR_DEC_RECLIMIT
#define DUK_USE_CBOR_DEC_RECLIMIT 500
#undef DUK_USE_CBOR_ENC_RECLIMIT
#define DUK_USE_CBOR_ENC_RECLIMIT 500
#undef DUK_USE_REGEXP_COMPILER_RECLIMIT
#define DUK_USE_REGEXP_COMPILER_RECLIMIT 500
#undef DUK_USE_REGEXP_EXECUTOR_RECLIMIT
#define DUK_USE_REGEXP_EXECUTOR_RECLIMIT 2000

#include KESTREL_DUKTAPE_SOURCE

/* Makes the executor check the time before its next instruction. The counter sees only
 * instructions: a run that spends its time in built-in functions (a regular expression that
 * backtracks, joining a huge array) reaches the check through the allocator, which refuses
 * to grow the heap of a run over its time and calls this. */
void KestrelScriptCheckSoon(void *ctx) {
	duk_hthread *thr = (duk_hthread *) ctx;
	if (thr && thr->heap && thr->heap->curr_thread) {
		thr->heap->curr_thread->interrupt_counter = 0;
	}
}

/* Whether the garbage collector runs now: its own allocations (compacting objects) are never
 * refused, since each refusal would cost another round of it. */
int KestrelScriptCollecting(void *ctx) {
	duk_hthread *thr = (duk_hthread *) ctx;
	return thr && thr->heap && thr->heap->ms_running != 0;
}
