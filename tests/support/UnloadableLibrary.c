/* A library that nothing keeps loaded: tests open and close it to see whether
 * it is unloaded. */

__attribute__ ((visibility ("default"))) int veltrix_unloadable_answer (void)
{
    return 42;
}
