# tests of the install part of src/update
