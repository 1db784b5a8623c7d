// For tests and benchmarks that link the port without the supervisor's start-up: the start-up that
// the port's entry names (never run), the run state, which here is "a run is under way", and the
// run status the status line shows, which here is empty.
int tarnwick_main(void) {
    return 0;
}

bool vm_is_running(void) {
    return true;
}

void supervisor_execution_status(void) {}
