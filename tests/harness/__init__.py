"""Helpers shared by the REXX-level tests: running regina under a terminal, scripted TCP peers."""
