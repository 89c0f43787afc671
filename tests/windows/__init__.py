"""The Windows build's checks under Wine that compare it with the Linux build.
Run each as `python3 -m tests.windows.NAME` from the source root."""
