// For tests and benchmarks that link the port without the supervisor's start-up: the start-up that
// the port's entry names (never run), and the run state, which here is "a run is under way".
int tarnwick_main(void) {
    return 0;
}

bool vm_is_running(void) {
    return true;
}
