"""Compiler from Python source to the story bundle format (.qmb)."""
