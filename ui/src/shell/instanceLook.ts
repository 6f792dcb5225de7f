// The instance rules the frame uses live with the instance library.
export * from '../library/look';
