# Read by ctest after the discovered tests. The load test runs for a minute (TESSALOOM_LOAD_SECONDS)
# and is labelled `load`, so that the sanitizer runs can leave it out; both tests through the host
# wait for the archive run's page pauses and get the time for it.
set_tests_properties([=[HostLoad.EightClientsKeepGettingAnswersDuringRunsAndRetries]=] PROPERTIES LABELS load TIMEOUT 240)
set_tests_properties([=[HostRoad.FromSignInToDeletingAllData]=] PROPERTIES TIMEOUT 240)
