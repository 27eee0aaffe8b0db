import os
import sys

# The shared helpers live in tests/harness; make `import harness...` work.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
