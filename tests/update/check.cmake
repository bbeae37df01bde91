# tests of the check part of src/update
