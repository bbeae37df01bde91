# tests of the controller part of src/update
