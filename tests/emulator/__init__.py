"""The emulator checks: DeSmuME (and melonDS) runs of the DS build, the
forwarder templates and the corpus. Run each as `python3 -m tests.emulator.NAME`
from the source root."""
